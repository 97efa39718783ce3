/*
 * Keeps one process-wide proxy setting behind a mutex and copies it onto libcurl handles.
 * SetWebProxy replaces it, WebProxy returns a copy, and ApplyWebProxy reads that copy once, so
 * each handle gets one consistent setting even if it changes meanwhile.
 */
#include "net/CvWebProxy.h"

#include <curl/curl.h>
#include <mutex>

namespace {
std::mutex gProxyLock;
TCvWebProxy gProxy;
} // namespace

TCvWebProxy WebProxy() {
    std::lock_guard lock(gProxyLock);
    return gProxy;
}

void SetWebProxy(const TCvWebProxy& proxy) {
    std::lock_guard lock(gProxyLock);
    gProxy = proxy;
}

bool ApplyWebProxy(void* handle) {
    CURL* c = static_cast<CURL*>(handle);
    const TCvWebProxy p = WebProxy();
    // An empty CURLOPT_PROXY makes libcurl use no proxy, not even one named by environment
    // variables.
    if (!p.Use || p.Host.empty())
        return curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
    // Each step runs only if the previous succeeded, so the first refused option stops the rest.
    bool ok = curl_easy_setopt(c, CURLOPT_PROXY, p.Host.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(p.Port)) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK;
    if (p.BasicAuth) {
        ok = ok && curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.User.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.Password.c_str()) == CURLE_OK;
    }
    return ok;
}
