/*
 * Runs every GoogleTest test; off Windows, libcurl's global state is set up before the tests and
 * released after them.
 */
#ifndef _WIN32
#include <curl/curl.h>
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef _WIN32
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifndef _WIN32
    curl_global_cleanup();
#endif
    return result;
}
