#pragma once
// Fetches the pictures the messenger expects in its folders and misses, from the service's content
// folders ("/smilies/NAME.gif", "/backgrounds/NAME"), on a thread of its own, one after the other.
// Only pictures are kept (GIF, JPEG or PNG by their first bytes, at most 4 MB), each written
// through a temporary file so that a broken download never leaves half a picture behind.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TPictureFetcher {
public:
    struct TItem {
        std::string Url;
        std::string File;
    };

    TPictureFetcher() = default;
    // Stops and waits for the thread (a running download is abandoned).
    ~TPictureFetcher();
    TPictureFetcher(const TPictureFetcher&) = delete;
    TPictureFetcher& operator=(const TPictureFetcher&) = delete;

    // The start-up pictures missing from the folders: the smileys (names from uSmilies, fetched by
    // their lower-case name), the ten extra Colvane smileys, the five backgrounds, and
    // "noImage.jpg" into the image folder (fetched as "noimage.jpg" from the backgrounds).
    static std::vector<TItem> MissingPictures(const std::string& webBase, const std::string& smileyFolder,
                                              const std::string& backgroundFolder,
                                              const std::string& imageFolder);
    // Fetches one picture into file; false (and no file) when it is no picture or cannot be had.
    bool FetchOne(const std::string& url, const std::string& file);

    void Start(std::vector<TItem> items);
    void Stop();
    bool Running() const { return FRunning.load(); }
    int Fetched() const { return FFetched.load(); }

private:
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRunning{false};
    std::atomic<int> FFetched{0};
};
