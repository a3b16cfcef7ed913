// The part of libcurl that Xerces-C calls, for a program that links the
// parser statically and never lets it near the network: every transfer
// fails at once, as it would without a network. Only the start and end of
// the library succeed, so the parser starts as usual.
// The library's checking macros would stand in for the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

extern "C" {

CURLcode curl_global_init(long) {
    return CURLE_OK;
}

void curl_global_cleanup(void) {}

CURL* curl_easy_init(void) {
    return nullptr;
}

void curl_easy_cleanup(CURL*) {}

CURLcode curl_easy_setopt(CURL*, CURLoption, ...) {
    return CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
    return CURLE_FAILED_INIT;
}

CURLM* curl_multi_init(void) {
    return nullptr;
}

CURLMcode curl_multi_cleanup(CURLM*) {
    return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM*, CURL*) {
    return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM*, CURL*) {
    return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM*, int* running) {
    if (running)
        *running = 0;
    return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_fdset(CURLM*, fd_set*, fd_set*, fd_set*, int* maxFd) {
    if (maxFd)
        *maxFd = -1;
    return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_timeout(CURLM*, long* milliseconds) {
    if (milliseconds)
        *milliseconds = -1;
    return CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM*, int* left) {
    if (left)
        *left = 0;
    return nullptr;
}

curl_slist* curl_slist_append(curl_slist*, const char*) {
    return nullptr;
}

void curl_slist_free_all(curl_slist*) {}

} // extern "C"
