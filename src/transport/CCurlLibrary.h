#pragma once

// libcurl's process-wide set-up. curl_global_init is not safe to run while another
// thread uses libcurl, and libcurl would otherwise run it behind the first handle made;
// every part that makes a handle calls InitialiseOnce first, so that it runs once, early.
class CCurlLibrary final
{
public:
    // Throws std::bad_alloc when libcurl cannot be set up.
    static void InitialiseOnce();
};
