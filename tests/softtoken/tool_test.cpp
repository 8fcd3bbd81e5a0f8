// softtoken.exe as page developers and test setups run it: its answers to bad command lines,
// and import-p12 with PKCS#12 files that OpenSSL made before this test (make_p12.sh).
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

// Full path of a file in the p12 folder that make_p12.sh fills under the output folder.
std::string P12(const char* file) { return WindowsPath(OutputFolder()) + "\\p12\\" + file; }

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Each case must be refused before the tool does anything: exit code 2 and the usage text in the
// output.
TEST(SoftTool, BadCommandLinesExitWithUsage) {
    // A label of 33 characters, which the tool must refuse.
    const std::string label33(33, 'x');
    const std::string cases[] = {
        "",
        "frobnicate",
        "init --bits",
        "init --bits 100",
        "init --bits 511",
        "init --bits 8192",
        "init --bits 1001",  // not a multiple of 8
        "init --bits 1024x",
        "init --bits -1024",
        "init --pin",
        "init --pin \"\"",
        "init --pin " + std::string(65, '1'),
        "init --label " + label33,
        "init extra",
        "init --frob 1",
        "genkey --key both",
        "genkey --key",
        "genkey --bits 4104",
        "genkey --container \"a\\b\"",
        "genkey extra",
        "import-p12",
        "import-p12 " + P12("dev-legacy.p12"),
        "import-p12 --password secret",
        "import-p12 a.p12 b.p12 --password secret",
        "import-p12 " + P12("dev-legacy.p12") + " --password",
        "import-p12 " + P12("dev-legacy.p12") + " --password secret --container \"x/y\"",
        "preauth",
        "preauth --pin",
        "preauth --pin 1234 --off",
        "preauth 1234",
        "insert now",
        "remove now",
        "status extra",
        "keys extra",
        "install extra",
        "install --dll32",
        "uninstall extra",
        "pubkey",
        "pubkey a.der b.der",
        "pubkey a.der --key both",
        "pubkey a.der --container",
        "pubkey a.der --container \"x/y\"",
    };
    // A snapshot of the key listing, compared after the loop so that a refused command line that
    // still wrote to the token is caught.
    std::string before = RunTool("keys");
    for (const std::string& args : cases) {
        std::string out;
        // Exit code 2 is kept for usage errors; failed operations give 1, as the next test checks.
        EXPECT_EQ(RunToolOutput(args, out), 2) << args;
        EXPECT_TRUE(Contains(out, "usage: softtoken")) << args << ": " << out;
    }
    EXPECT_EQ(RunTool("keys"), before) << "a refused command line changed the token";
    std::string help;
    // help is no error: it exits 0, and its text must list import-p12 with its password option.
    EXPECT_EQ(RunToolOutput("help", help), 0);
    EXPECT_TRUE(Contains(help, "import-p12 FILE --password P"));
}

// Runs against the token's shared state: it expects one wrong PIN to bring the retries from 5 to
// 4, so the counter must be full when it starts, and it leaves the token inserted with the counter
// full again.
TEST(SoftTool, FailedOperationsExitWithOne) {
    struct Case {
        const char* args;
        const char* message;
    };
    std::string out;
    // 0000 is not the PIN; the failure costs one retry, which is checked after the token is
    // inserted again below.
    EXPECT_EQ(RunToolOutput("preauth --pin 0000", out), 1);
    EXPECT_TRUE(Contains(out, "wrong PIN")) << out;
    // Clears pre-authentication before the token is pulled out.
    ASSERT_EQ(RunToolCode("preauth --off"), 0);
    // Pulls the token out; each command in the list below must then fail with exit 1 and say so.
    ASSERT_EQ(RunToolCode("remove"), 0);
    EXPECT_EQ(RunToolCode("remove"), 0) << "pulling out twice is no error";
    const Case pulledOut[] = {
        {"genkey", "pulled out"},
        {"genkey --container other --key signature", "pulled out"},
        {"preauth --pin 1234", "pulled out"},
        {"pubkey Z:\\tmp\\never.der", "pulled out"},
    };
    for (const Case& c : pulledOut) {
        out.clear();
        EXPECT_EQ(RunToolOutput(c.args, out), 1) << c.args;
        EXPECT_TRUE(Contains(out, c.message)) << c.args << ": " << out;
    }
    // import-p12 is checked on its own because its file and password are valid, so only the
    // missing token can make it fail.
    std::string import = "import-p12 " + P12("dev-legacy.p12") + " --password secret";
    out.clear();
    EXPECT_EQ(RunToolOutput(import, out), 1);
    EXPECT_TRUE(Contains(out, "pulled out")) << out;
    EXPECT_TRUE(Contains(RunTool("status"), "present: no"));
    // Inserting the token again must keep the wrong-PIN count, as the retries check after it
    // shows.
    ASSERT_EQ(RunToolCode("insert"), 0);
    EXPECT_TRUE(Contains(RunTool("status"), "present: yes"));
    EXPECT_TRUE(Contains(RunTool("status"), "PIN retries left: 4 of 5")) << "the wrong PIN counted";
    // The right PIN, 1234, brings the counter back to 5 of 5, as the last check shows; preauth
    // --off then leaves no pre-authentication behind for later tests.
    ASSERT_EQ(RunToolCode("preauth --pin 1234"), 0);
    ASSERT_EQ(RunToolCode("preauth --off"), 0);
    EXPECT_TRUE(Contains(RunTool("status"), "PIN retries left: 5 of 5"));
}

TEST(SoftTool, PubkeyWritesTheKeysPublicHalfForOpenSsl) {
    const std::string file = WindowsPath(OutputFolder()) + "\\tool-pub.der";
    // Deletes any file from an earlier run, so the file read below can only be the one this
    // command wrote.
    DeleteFileA(file.c_str());
    ASSERT_EQ(RunToolCode("pubkey " + file), 0);
    const std::vector<BYTE> der = ReadAll(file);
    ASSERT_FALSE(der.empty());
    CERT_PUBLIC_KEY_INFO* written = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate the structure with LocalAlloc, which is
    // why it is freed with LocalFree below.
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &written, &size));
    // The same key as the token's CSP shows for its default container.
    HCRYPTPROV prov = 0;
    // kProvider is the token's CSP; only the public key is exported from it, so no PIN is set on
    // this handle.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    DWORD infoSize = 0;
    // The first call, with a null buffer, only reports the size; the second fills the buffer.
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &infoSize));
    std::vector<BYTE> info(infoSize);
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize));
    // The file must hold exactly the exchange key of the default container, compared as encoded
    // public key info.
    EXPECT_TRUE(CertComparePublicKeyInfo(X509_ASN_ENCODING, written, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data())));
    CryptReleaseContext(prov, 0);
    LocalFree(written);
    // A container that does not exist, or a key it does not hold, is a failure, not a file.
    const std::string other = WindowsPath(OutputFolder()) + "\\tool-pub-missing.der";
    // Both refusals must exit 1 and, as the last check shows, write no file at all.
    EXPECT_EQ(RunToolCode("pubkey " + other + " --container nosuchcontainer"), 1);
    EXPECT_EQ(RunToolCode("pubkey " + other + " --key signature"), 1);
    EXPECT_EQ(GetFileAttributesA(other.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SoftTool, ImportP12PutsKeyAndCertificateOnTheToken) {
    // dev.der is the certificate make_p12.sh put into the PKCS#12 files; the token's copy must
    // equal it byte for byte.
    const std::vector<BYTE> der = ReadAll(WindowsPath(OutputFolder()) + "\\p12\\dev.der");
    ASSERT_FALSE(der.empty()) << "make_p12.sh has not run";
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    HCRYPTPROV verifier = 0;
    // The system's default RSA provider, not the token's, so the signature below is verified
    // without the token's own code.
    ASSERT_TRUE(CryptAcquireContextA(&verifier, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY certKey = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(verifier, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &certKey));
    for (const char* file : {"dev-legacy.p12", "dev-aes.p12"}) {
        // One container per file, for example p12-dev-legacy.p12, so the two imports never share a
        // key.
        const std::string container = std::string("p12-") + file;
        std::string out;
        ASSERT_EQ(RunToolOutput("import-p12 " + P12(file) + " --password secret --container " + container, out), 0)
            << file << ": " << out;
        // The tool prints the subject of the certificate it imported.
        EXPECT_TRUE(Contains(out, "C=CN, O=Example, CN=Page Developer")) << out;

        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextA(&prov, container.c_str(), kProvider, PROV_RSA_FULL, 0)) << file;
        // Sets the PIN on this handle before the key is used to sign below.
        ASSERT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) << file;
        DWORD size = 0;
        // Size query first; the second call copies the certificate kept with the key.
        ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) << file;
        std::vector<BYTE> kept(size);
        ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, kept.data(), &size, 0));
        EXPECT_EQ(kept, der) << file << ": the certificate kept with the key";
        // A buffer far larger than a 2048-bit private key blob, so a failure here means the export
        // was refused, not that the buffer was short.
        size = 4096;
        std::vector<BYTE> priv(size);
        EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, priv.data(), &size)) << "the imported key left the token";
        CryptDestroyKey(key);

        // The key signs, and the certificate's public key verifies what it signed.
        const BYTE data[] = "signed by an imported key";
        HCRYPTHASH hash = 0;
        BYTE sig[512];
        DWORD sigSize = sizeof(sig);
        ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
        // sizeof(data) counts the terminating zero; the verifying hash below uses the same length,
        // so both hash the same bytes.
        ASSERT_TRUE(CryptHashData(hash, data, sizeof(data), 0));
        ASSERT_TRUE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, sig, &sigSize)) << std::hex << GetLastError();
        CryptDestroyHash(hash);
        // A 2048-bit RSA key gives a 256-byte signature, matching the key size the listing reports
        // below.
        EXPECT_EQ(sigSize, 256u);
        ASSERT_TRUE(CryptCreateHash(verifier, CALG_SHA1, 0, 0, &hash));
        ASSERT_TRUE(CryptHashData(hash, data, sizeof(data), 0));
        EXPECT_TRUE(CryptVerifySignatureA(hash, sig, sigSize, certKey, nullptr, 0)) << file;
        CryptDestroyHash(hash);
        CryptReleaseContext(prov, 0);

        std::string keys = RunTool("keys");
        // The search starts at this container's entry, so key lines listed before it are not
        // counted.
        size_t at = keys.find(container);
        ASSERT_NE(at, std::string::npos) << keys;
        EXPECT_TRUE(Contains(keys.substr(at), "exchange key, 2048 bits, certificate \"C=CN, O=Example, CN=Page Developer\""))
            << keys;
        // A second import into the same container must succeed rather than be refused as a
        // duplicate.
        EXPECT_EQ(RunToolCode("import-p12 " + P12(file) + " --password secret --container " + container), 0)
            << "importing again over the same container";
        HCRYPTPROV del = 0;
        // CRYPT_DELETEKEYSET removes the container, so a rerun starts without it; with this flag
        // no handle is returned to release.
        EXPECT_TRUE(CryptAcquireContextA(&del, container.c_str(), kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    }
    CryptDestroyKey(certKey);
    CryptReleaseContext(verifier, 0);
    CertFreeCertificateContext(cert);
}

TEST(SoftTool, ImportP12RefusesBadFilesAndLeavesNoContainer) {
    struct Case {
        std::string file;
        const char* password;
        const char* message;
    } cases[] = {
        {P12("dev-legacy.p12"), "wrong", "wrong password"},
        {P12("dev-aes.p12"), "", "wrong password"},
        {P12("missing.p12"), "secret", "cannot read"},
        {P12("big.bin"), "secret", "over 1 MB"},
        {P12("empty.bin"), "secret", "not a PKCS#12 file"},
        {P12("dev.der"), "secret", "not a PKCS#12 file"},
        // Windows imports the certificate and finds no key; Wine refuses the file.
        {P12("nokey.p12"), "secret", "private key"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The password is quoted so that an empty one still reaches the tool as an argument; each
        // case targets the container named refused.
        EXPECT_EQ(RunToolOutput("import-p12 " + c.file + " --password \"" + c.password + "\" --container refused", out), 1)
            << c.file;
        EXPECT_TRUE(Contains(out, c.message)) << c.file << ": " << out;
        // The listing must not name that container afterwards, so a refused file leaves nothing
        // half imported.
        EXPECT_FALSE(Contains(RunTool("keys"), "refused")) << c.file << " left a container behind";
    }
}
