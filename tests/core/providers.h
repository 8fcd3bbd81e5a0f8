// Test fixtures for the provider registry: the platform's own enumeration of the installed
// providers, provider entries registered for a test, and a private machine key with a provider
// set of known content.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

const char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

// The provider names as the platform enumerates them through the wide-character entry point,
// converted to the system code page: an enumeration independent of the one under test.
inline std::vector<std::string> EnumerateProviders()
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        DWORD type = 0, size = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size))
            break;
        std::wstring wide(size / sizeof(wchar_t) + 1, L'\0');
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, &wide[0], &size))
            break;
        wide.resize(wcslen(wide.c_str()));
        char ansi[1024] = {};
        int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), ansi,
                                    sizeof(ansi), nullptr, nullptr);
        names.emplace_back(ansi, n);
    }
    return names;
}

// Provider entries written under a registry root for the life of the object; the destructor
// removes them again.
class ProviderEntries {
public:
    explicit ProviderEntries(HKEY root) : root_(root) {}
    ~ProviderEntries()
    {
        for (const std::string& name : names_)
            RegDeleteKeyA(providers(), name.c_str());
        if (providers_)
            RegCloseKey(providers_);
    }
    bool Add(const std::string& name)
    {
        HKEY key = nullptr;
        if (!providers() || RegCreateKeyExA(providers_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        names_.push_back(name);
        const char image[] = "rsaenh.dll";
        DWORD type = PROV_RSA_FULL;
        bool ok = RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image),
                                 sizeof(image)) == ERROR_SUCCESS &&
                  RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type),
                                 sizeof(type)) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }
    HKEY providers()
    {
        if (!providers_ && RegCreateKeyExA(root_, kProviderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &providers_, nullptr) != ERROR_SUCCESS)
            providers_ = nullptr;
        return providers_;
    }

private:
    HKEY root_;
    HKEY providers_ = nullptr;
    std::vector<std::string> names_;
};

// While alive, HKEY_LOCAL_MACHINE of this process is a private, empty key: provider sets of
// a known content without touching the prefix's own providers.
class PrivateMachineKey {
public:
    PrivateMachineKey()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kPath);
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
        overridden_ = key_ && RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_) == ERROR_SUCCESS;
    }
    ~PrivateMachineKey()
    {
        if (overridden_)
            RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (key_)
            RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, kPath);
    }
    bool ok() const { return overridden_; }
    HKEY key() const { return key_; }

private:
    static constexpr const char* kPath = "Software\\Quorvan Test Machine";
    HKEY key_ = nullptr;
    bool overridden_ = false;
};

