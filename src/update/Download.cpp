/*
 * Fetches a URL straight into a file with libcurl, blocking the calling thread until the transfer
 * ends or times out. Success needs both a good transfer and a file that closed without error;
 * otherwise the file is emptied again.
 */
#include "update/Download.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace tidewell::update {

namespace {

// libcurl compares the returned byte count with what it delivered, so a short write, as on a full
// disk, aborts the transfer.
size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

}  // namespace

bool DownloadFile(const std::string& url, const std::string& path, const TDownloadLimits& limits) {
    static std::once_flag globalInit;
    // The global setup runs once per process, and threads that arrive together wait until it is
    // done.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::fclose(file);
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // a 404 is a failed download, not a file
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.ConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.TotalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // we run on a thread of our own
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Closing flushes buffered data, so a write error may show up only here.
    const bool written = std::fclose(file) == 0;
    if (result != CURLE_OK || !written) {
        // Reopening for writing cuts the file to zero length, so no partial download is left
        // behind.
        if (std::FILE* truncate = std::fopen(path.c_str(), "wb")) std::fclose(truncate);
        return false;
    }
    return true;
}

}  // namespace tidewell::update
