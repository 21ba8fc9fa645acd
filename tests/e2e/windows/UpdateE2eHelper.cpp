// What the self-update test under Wine does inside its prefix (test_msi_self_update.py):
//   helper trust CA.pem        the test's authority into the user's Root store
//   helper answer TITLE SECS   waits for the message box TITLE, prints its text (UTF-8),
//                              and answers "Yes" as a click would
//   helper close CLASS SECS    waits for a top-level window of that class and asks it to
//                              close, as the title bar's close button does
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

int trust(const char* pemPath) {
  std::ifstream in(pemPath, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return std::fprintf(stderr, "trust: no certificate in %s\n", pemPath), 1;
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return std::fprintf(stderr, "trust: no Root store\n"), 1;
  const BOOL added =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD err = GetLastError();
  // Closing writes the store to the registry, where the chain engine reads it.
  CertCloseStore(store, 0);
  if (!added) return std::fprintf(stderr, "trust: not added (%lu)\n", err), 1;
  return 0;
}

int answer(const char* title, int seconds) {
  const std::wstring want = wide(title);
  for (int i = 0; i < seconds * 10; ++i, Sleep(100)) {
    HWND box = FindWindowW(L"#32770", want.c_str());
    HWND yes = box ? GetDlgItem(box, IDYES) : nullptr;
    if (!yes) continue;
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 4096);  // the message box's text control
    std::printf("%s\n", narrow(text).c_str());
    std::fflush(stdout);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(yes));
    return 0;
  }
  std::fprintf(stderr, "answer: no message box \"%s\" within %d s\n", title, seconds);
  return 1;
}

int close(const char* windowClass, int seconds) {
  const std::wstring wanted = wide(windowClass);
  for (int i = 0; i < seconds * 10; ++i, Sleep(100)) {
    HWND window = FindWindowW(wanted.c_str(), nullptr);
    if (!window) continue;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "close: no window of class \"%s\" within %d s\n", windowClass, seconds);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "trust") return trust(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "answer") return answer(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "close") return close(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: helper trust CA.pem | helper answer TITLE SECONDS | helper close CLASS SECONDS\n");
  return 2;
}
