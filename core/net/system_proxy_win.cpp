#include "core/net/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

namespace orvalis {
namespace {
std::string narrow(const wchar_t* w) {
  if (!w) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Picks the entry for the URL's scheme from a WinINet proxy list such as
// "http=proxy:3128;https=proxy:3129" or a plain "proxy:3128".
std::string pick_proxy(const std::string& list, bool https) {
  std::string plain;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const auto end = list.find_first_of("; ", pos);
    const std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? list.size() + 1 : end + 1;
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = item;
    } else if (item.substr(0, eq) == (https ? "https" : "http")) {
      return item.substr(eq + 1);
    }
  }
  return plain;
}
}  // namespace

std::string system_proxy_for(const std::string& url) {
  // Explicit environment settings win, as libcurl applies them itself.
  if (!env_proxy_for(url).empty()) return {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  std::string list;
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
    // Proxy auto-configuration (WPAD or a PAC script), as the browser would use it.
    HINTERNET session = WinHttpOpen(L"Orvalis", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
      WINHTTP_AUTOPROXY_OPTIONS opts{};
      if (ie.lpszAutoConfigUrl) {
        opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opts.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
      } else {
        opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      opts.fAutoLogonIfChallenged = TRUE;
      const int wn = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
      std::wstring wurl(wn > 0 ? wn - 1 : 0, L'\0');
      if (wn > 1) MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wurl.data(), wn);
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session, wurl.c_str(), &opts, &info)) {
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) list = narrow(info.lpszProxy);
        if (info.lpszProxy) GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      }
      WinHttpCloseHandle(session);
    }
  }
  if (list.empty() && ie.lpszProxy) list = narrow(ie.lpszProxy);
  if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
  if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
  if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
  std::string proxy = pick_proxy(list, url.rfind("https:", 0) == 0);
  if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

void apply_system_session(CURL* handle) {
  // Trust the Windows certificate store too, so a company's own root (TLS
  // inspection) that IT installed there is accepted like in the browser.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  // Corporate proxies often want the Windows session's identity (NTLM/Kerberos).
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
}

}  // namespace orvalis
