/*
 * Runs curl_global_init once, in a function-local static whose result every call checks.
 */
#include "transport/CCurlLibrary.h"

#include <curl/curl.h>

#include <new>

void CCurlLibrary::InitialiseOnce()
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        throw std::bad_alloc();
}
