// Registers the host with the browsers: host manifests beside the program (one for Chrome and
// Edge, one for Firefox) and, under HKCU or HKLM, the keys through which each browser finds
// its manifest.
#pragma once

#include <string>

// The manifests' names beside QuorvanHost.exe.
constexpr wchar_t kChromeManifestName[] = L"com.quorvan.signing.json";
constexpr wchar_t kFirefoxManifestName[] = L"com.quorvan.signing.firefox.json";

// Writes (or, with unregister, removes) the manifests and the registry keys; machine selects
// HKLM (every user; needs an administrator) instead of HKCU. On failure returns false with a
// message; removing what is not there is no failure.
bool RegisterHost(bool unregister, bool machine, std::wstring* message);
