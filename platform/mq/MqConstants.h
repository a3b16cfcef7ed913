#pragma once
// The queue-manager interface speaks in the published numeric values of the
// options, completion codes and reason codes, so that callers written
// against a queue manager's own client read the same here.

#include <cstdint>

namespace kv::mq {

using MQLONG = std::int32_t;

// Completion codes.
inline constexpr MQLONG MQCC_OK = 0;
inline constexpr MQLONG MQCC_WARNING = 1;
inline constexpr MQLONG MQCC_FAILED = 2;

// Reason codes.
inline constexpr MQLONG MQRC_NONE = 0;
inline constexpr MQLONG MQRC_ALREADY_CONNECTED = 2002;
inline constexpr MQLONG MQRC_BACKED_OUT = 2003;
inline constexpr MQLONG MQRC_CONNECTION_BROKEN = 2009;
inline constexpr MQLONG MQRC_HCONN_ERROR = 2018; // not connected
inline constexpr MQLONG MQRC_HOBJ_ERROR = 2019;  // queue not open
inline constexpr MQLONG MQRC_MSG_TOO_BIG_FOR_Q = 2030;
inline constexpr MQLONG MQRC_NO_MSG_AVAILABLE = 2033;
inline constexpr MQLONG MQRC_NOT_AUTHORIZED = 2035;
inline constexpr MQLONG MQRC_NOT_OPEN_FOR_INPUT = 2037;
inline constexpr MQLONG MQRC_NOT_OPEN_FOR_OUTPUT = 2039;
inline constexpr MQLONG MQRC_OBJECT_IN_USE = 2042;
inline constexpr MQLONG MQRC_OPTIONS_ERROR = 2046;
inline constexpr MQLONG MQRC_Q_FULL = 2053;
inline constexpr MQLONG MQRC_Q_MGR_NAME_ERROR = 2058;
inline constexpr MQLONG MQRC_Q_MGR_NOT_AVAILABLE = 2059;
inline constexpr MQLONG MQRC_SECURITY_ERROR = 2063; // who listens on a loopback port
inline constexpr MQLONG MQRC_UNKNOWN_OBJECT_NAME = 2085;
inline constexpr MQLONG MQRC_UNEXPECTED_ERROR = 2195;
inline constexpr MQLONG MQRC_SSL_INITIALIZATION_ERROR = 2393;
inline constexpr MQLONG MQRC_HOST_NOT_AVAILABLE = 2538;
inline constexpr MQLONG MQRC_UNKNOWN_CHANNEL_NAME = 2540;

// Open options.
inline constexpr MQLONG MQOO_INPUT_AS_Q_DEF = 0x1;
inline constexpr MQLONG MQOO_INPUT_SHARED = 0x2;
inline constexpr MQLONG MQOO_INPUT_EXCLUSIVE = 0x4;
inline constexpr MQLONG MQOO_BROWSE = 0x8;
inline constexpr MQLONG MQOO_OUTPUT = 0x10;
inline constexpr MQLONG MQOO_INQUIRE = 0x20;
inline constexpr MQLONG MQOO_SAVE_ALL_CONTEXT = 0x80;
inline constexpr MQLONG MQOO_PASS_ALL_CONTEXT = 0x200;
inline constexpr MQLONG MQOO_FAIL_IF_QUIESCING = 0x2000;
inline constexpr MQLONG MQOO_INPUT_ANY =
    MQOO_INPUT_AS_Q_DEF | MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE;

// Get-message options.
inline constexpr MQLONG MQGMO_NONE = 0x0;
inline constexpr MQLONG MQGMO_WAIT = 0x1;
inline constexpr MQLONG MQGMO_SYNCPOINT = 0x2;
inline constexpr MQLONG MQGMO_NO_SYNCPOINT = 0x4;
inline constexpr MQLONG MQGMO_BROWSE_FIRST = 0x10;
inline constexpr MQLONG MQGMO_BROWSE_NEXT = 0x20;
inline constexpr MQLONG MQGMO_FAIL_IF_QUIESCING = 0x2000;
inline constexpr MQLONG MQGMO_COMPLETE_MSG = 0x10000;
inline constexpr MQLONG MQWI_UNLIMITED = -1;

// Put-message options.
inline constexpr MQLONG MQPMO_NONE = 0x0;
inline constexpr MQLONG MQPMO_NEW_MSG_ID = 0x40;
inline constexpr MQLONG MQPMO_NEW_CORREL_ID = 0x80;
inline constexpr MQLONG MQPMO_PASS_ALL_CONTEXT = 0x200;

// Message descriptor values.
inline constexpr MQLONG MQENC_NATIVE = 546;
inline constexpr MQLONG MQCCSI_Q_MGR = 0;
inline constexpr const char* MQFMT_NONE = "        ";
inline constexpr const char* MQFMT_STRING = "MQSTR   ";
inline constexpr MQLONG MQMF_NONE = 0;
inline constexpr MQLONG MQMF_SEGMENTATION_ALLOWED = 1;
inline constexpr MQLONG MQEI_UNLIMITED = -1;
inline constexpr MQLONG MQRO_NONE = 0;
inline constexpr MQLONG MQRO_PAN = 1;

// Connection.
inline constexpr MQLONG MQCNO_STANDARD_BINDING = 0;
inline constexpr MQLONG MQXPT_TCP = 2;

// Field lengths of the message descriptor and object names. Longer texts
// are cut to these lengths, as the descriptor's fixed fields would.
inline constexpr std::size_t MQ_APPL_IDENTITY_DATA_LENGTH = 32;
inline constexpr std::size_t MQ_Q_NAME_LENGTH = 48;
inline constexpr std::size_t MQ_Q_MGR_NAME_LENGTH = 48;
inline constexpr std::size_t MQ_MSG_ID_LENGTH = 24;
inline constexpr std::size_t MQ_CORREL_ID_LENGTH = 24;
inline constexpr std::size_t MQ_FORMAT_LENGTH = 8;
inline constexpr std::size_t MQ_CHANNEL_NAME_LENGTH = 20;
inline constexpr std::size_t MQ_CONN_NAME_LENGTH = 264;

} // namespace kv::mq
