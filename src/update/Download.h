#pragma once
// Downloads one URL to a file with libcurl: complete, or failure.

#include <string>

namespace tidewell::update {

struct TDownloadLimits {
    long ConnectTimeoutMs = 10000;  ///< to reach the server
    long TotalTimeoutMs = 30000;    ///< for the whole transfer, so a silent server never hangs us
};

/// Fetches the URL (http or https only; certificates and host names verified; up to five
/// redirects) into the file, replacing its content. True only for a complete transfer with
/// an HTTP status below 400; on failure the file is left empty.
bool DownloadFile(const std::string& url, const std::string& path, const TDownloadLimits& limits = {});

}  // namespace tidewell::update
