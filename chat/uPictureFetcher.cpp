/*
 * Downloads missing start-up pictures with libcurl on one worker thread. MissingPictures lists URL
 * and file pairs for files not yet on disk; Start hands the list to a thread that calls FetchOne
 * for each until FStop is set, counting successes in FFetched. Stop sets FStop, which Collect and
 * Progress read during a transfer, then joins the thread; Start and the destructor call it first,
 * so at most one worker runs at a time.
 */
#include "chat/uPictureFetcher.h"

#include "chat/uSmilies.h"
#include "net/CvWebProxy.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <curl/curl.h>

namespace {

constexpr size_t MaxPictureBytes = 4 * 1024 * 1024;

struct TDownload {
    std::string Data;
    // Points at the fetcher's FStop, so a transfer can be cut short from another thread.
    const std::atomic<bool>* Stop;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<TDownload*>(user);
    // Returning less than size * count makes curl abort with a write error, so a stop request or a
    // body beyond 4 MB fails the whole download instead of keeping a truncated one.
    if (d->Stop->load() || d->Data.size() + size * count > MaxPictureBytes)
        return 0; // ends the transfer
    d->Data.append(data, size * count);
    return size * count;
}

// Called by curl while it waits, too: a stop request ends a connect or a silent transfer at once.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Any nonzero return makes curl abort the transfer.
    return static_cast<TDownload*>(user)->Stop->load() ? 1 : 0;
}

bool IsPicture(const std::string& data) {
    // Only the leading bytes are checked: rfind from position 0 matches a prefix and nothing later
    // in the data.
    return data.rfind("GIF8", 0) == 0 || data.rfind("\xFF\xD8\xFF", 0) == 0 || data.rfind("\x89PNG", 0) == 0;
}

void AddIfMissing(std::vector<TPictureFetcher::TItem>& items, const std::string& url,
                  const std::string& file) {
    if (!FileExists(file))
        items.push_back({url, file});
}

} // namespace

TPictureFetcher::~TPictureFetcher() {
    Stop();
}

std::vector<TPictureFetcher::TItem> TPictureFetcher::MissingPictures(const std::string& webBase,
                                                                     const std::string& smileyFolder,
                                                                     const std::string& backgroundFolder,
                                                                     const std::string& imageFolder) {
    std::vector<TItem> items;
    std::vector<std::string> smileys = StartupSmileyNames();
    for (int n = 1; n <= 10; ++n)
        smileys.push_back("c" + std::to_string(n));
    for (const std::string& name : smileys)
        AddIfMissing(items, webBase + "/smilies/" + LowerCase(name) + ".gif",
                     IncludeTrailingPathDelimiter(smileyFolder) + name + ".gif");
    for (const char* name : StartupBackgroundNames)
        AddIfMissing(items, webBase + "/backgrounds/" + LowerCase(name),
                     IncludeTrailingPathDelimiter(backgroundFolder) + name);
    AddIfMissing(items, webBase + "/backgrounds/" + LowerCase(NoImagePictureName),
                 IncludeTrailingPathDelimiter(imageFolder) + NoImagePictureName);
    return items;
}

bool TPictureFetcher::FetchOne(const std::string& url, const std::string& file) {
    // Only http and https URLs are fetched; the protocol options below hold redirects to these two
    // schemes as well.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return false;
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    TDownload download{{}, &FStop};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    ApplyWebProxy(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    // Keeps curl from using signals for its timeouts, which would not suit a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The transfer-info callback is only called while NOPROGRESS is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    long status = 0;
    // Only a final status of 200, after any redirects, counts; a 404 page that downloads fine is
    // still a failure.
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    if (!ok || !IsPicture(download.Data))
        return false;
    return WriteFileAtomic(file, download.Data);
}

void TPictureFetcher::Start(std::vector<TItem> items) {
    Stop();
    FStop = false;
    FRunning = true;
    // The thread uses this, so the fetcher must outlive it; the destructor's Stop joins the thread
    // before the members go.
    FThread = std::thread([this, items = std::move(items)] {
        for (const TItem& item : items) {
            if (FStop.load())
                break;
            if (FetchOne(item.Url, item.File))
                ++FFetched;
        }
        FRunning = false;
    });
}

void TPictureFetcher::Stop() {
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    FRunning = false;
}
