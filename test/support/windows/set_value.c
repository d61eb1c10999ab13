/* Stores what reg.exe cannot, for the JavaScript suites on Windows:
 *   set_value value KEY NAME TYPE HEX   the value NAME of HKCU\KEY, of type TYPE
 *                                       (decimal), with exactly the bytes HEX
 *   set_value read-only KEY             HKCU\KEY made, and its DACL only lets read
 *   set_value writable KEY              its DACL lets everything again
 * Exits 0 on success, and otherwise prints the failing call and its status. */
/* windows.h first: sddl.h needs its types. */
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int failed(const char* call, LONG status) {
  fprintf(stderr, "set_value: %s failed: %ld\n", call, (long)status);
  return 1;
}

static int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

static int setValue(const wchar_t* path, const wchar_t* name, DWORD type, const wchar_t* hex) {
  const size_t digits = wcslen(hex);
  if (digits % 2 != 0) return failed("reading HEX", ERROR_INVALID_PARAMETER);
  const DWORD size = (DWORD)(digits / 2);
  /* Two bytes more that are not NUL: RegSetValueExW adds a terminator to text
   * whose size leaves it out when the unit after the data is NUL. */
  BYTE* data = malloc(size + 2);
  if (data == NULL) return failed("malloc", ERROR_OUTOFMEMORY);
  for (DWORD i = 0; i < size; ++i) {
    const int high = hexDigit(hex[2 * i]);
    const int low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return failed("reading HEX", ERROR_INVALID_PARAMETER);
    data[i] = (BYTE)(high * 16 + low);
  }
  data[size] = data[size + 1] = 0xFF;
  HKEY key;
  LONG status =
      RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
  if (status != ERROR_SUCCESS) return failed("RegCreateKeyExW", status);
  status = RegSetValueExW(key, name, 0, type, data, size);
  RegCloseKey(key);
  free(data);
  return status == ERROR_SUCCESS ? 0 : failed("RegSetValueExW", status);
}

static int setAccess(const wchar_t* path, const wchar_t* descriptor) {
  HKEY key;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, 0, READ_CONTROL | WRITE_DAC, NULL,
                                &key, NULL);
  if (status != ERROR_SUCCESS) return failed("RegCreateKeyExW", status);
  PSECURITY_DESCRIPTOR security = NULL;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor, SDDL_REVISION_1, &security,
                                                            NULL)) {
    RegCloseKey(key);
    return failed("ConvertStringSecurityDescriptorToSecurityDescriptorW", (LONG)GetLastError());
  }
  status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security);
  LocalFree(security);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : failed("RegSetKeySecurity", status);
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 6 && wcscmp(argv[1], L"value") == 0) {
    return setValue(argv[2], argv[3], (DWORD)wcstoul(argv[4], NULL, 10), argv[5]);
  }
  /* Everyone (WD) may read the key (KR), or do anything with it (KA). */
  if (argc == 3 && wcscmp(argv[1], L"read-only") == 0)
    return setAccess(argv[2], L"D:P(A;;KR;;;WD)");
  if (argc == 3 && wcscmp(argv[1], L"writable") == 0) return setAccess(argv[2], L"D:P(A;;KA;;;WD)");
  fprintf(stderr, "usage: set_value value KEY NAME TYPE HEX | read-only KEY | writable KEY\n");
  return 2;
}
