#pragma once
// Owning wrappers for RNP's handles, so that every early return releases
// what the operation had opened. Internal to the PGP layer.

#include <memory>
#include <rnp/rnp.h>

namespace kv::pgp::rnp {

template <typename T, rnp_result_t (*Destroy)(T)> struct Deleter {
    void operator()(T handle) const noexcept {
        if (handle)
            Destroy(handle);
    }
};

template <typename T, rnp_result_t (*Destroy)(T)>
using Handle = std::unique_ptr<std::remove_pointer_t<T>, Deleter<T, Destroy>>;

using Ffi = Handle<rnp_ffi_t, rnp_ffi_destroy>;
using Input = Handle<rnp_input_t, rnp_input_destroy>;
using Output = Handle<rnp_output_t, rnp_output_destroy>;
using Key = Handle<rnp_key_handle_t, rnp_key_handle_destroy>;
using Generate = Handle<rnp_op_generate_t, rnp_op_generate_destroy>;
using Verify = Handle<rnp_op_verify_t, rnp_op_verify_destroy>;
using Encrypt = Handle<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;
using Iterator = Handle<rnp_identifier_iterator_t, rnp_identifier_iterator_destroy>;

// A string that RNP allocated.
struct BufferDeleter {
    void operator()(char* text) const noexcept { rnp_buffer_destroy(text); }
};
using Buffer = std::unique_ptr<char, BufferDeleter>;

} // namespace kv::pgp::rnp
