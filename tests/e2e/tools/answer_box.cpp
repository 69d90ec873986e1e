// answer_box --caption TEXT|--caption-file FILE|--any-caption --press yes|no|ok
//            [--timeout SECONDS] [--text-out FILE] [--hold FILE]
//
// Plays the user at a message box of another process: waits for a visible
// top-level dialog with exactly that caption, records what it shows and presses
// one button the way a click does (WM_COMMAND to the dialog). It returns only
// after the box is gone, so a second answer_box for the same caption cannot
// pick up the box this one just answered.
//
// Exit codes: 0 answered, 1 no such box within the timeout, 2 the box has no
// such button (it is closed anyway if it can be), 3 the box did not close,
// 64 usage.
//
// --hold FILE: before pressing, writes the box's place on the screen ("x y width
// height") to FILE and waits until someone deletes it (a screenshot is taken of
// the box meanwhile, the mouse pointer moved out of the way); at most the
// timeout, then it presses all the same.
//
// --caption-file takes the caption from a UTF-8 file: Wine turns a command line
// into UTF-16 with the Unix locale's charset, and under a locale that is not
// installed (LC_ALL=de_DE.UTF-8 on a bare system) that strips every umlaut.
#include "ToolSupport.h"

#include <cwchar>

namespace {

struct Search {
  bool anyCaption = false;  // any dialog at all: for checking that none appears
  std::wstring caption;
  HWND found = nullptr;
};

std::wstring windowText(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t cls[32] = {};
  if (!GetClassNameW(hwnd, cls, 32) || wcscmp(cls, L"#32770") != 0) return TRUE;
  // A modal box gets its text in WM_INITDIALOG and is shown only afterwards.
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (!search->anyCaption && windowText(hwnd) != search->caption) return TRUE;
  search->found = hwnd;
  return FALSE;
}

struct Button {
  int id;
  const char* name;
};
const Button kButtons[] = {{IDOK, "ok"},       {IDCANCEL, "cancel"}, {IDABORT, "abort"},   {IDRETRY, "retry"},
                           {IDIGNORE, "ignore"}, {IDYES, "yes"},       {IDNO, "no"},         {IDTRYAGAIN, "tryagain"},
                           {IDCONTINUE, "continue"}};

bool hasButton(HWND box, int id) {
  HWND item = GetDlgItem(box, id);
  if (!item || !IsWindowVisible(item)) return false;
  wchar_t cls[16] = {};
  return GetClassNameW(item, cls, 16) && _wcsicmp(cls, L"Button") == 0;
}

// A message box shows its icon in a static control with SS_ICON style.
bool showsIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    if (!GetClassNameW(child, cls, 16) || _wcsicmp(cls, L"Static") != 0) continue;
    if (!IsWindowVisible(child)) continue;
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON && SendMessageW(child, STM_GETICON, 0, 0) != 0) return true;
  }
  return false;
}

bool readUtf8File(const std::wstring& path, std::wstring& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes(4096, '\0');
  DWORD got = 0;
  BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  bytes.resize(got);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  text.assign(bytes.size(), L'\0');
  int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                 static_cast<int>(text.size()));
  text.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return true;
}

int usage() {
  e2e::err("usage: answer_box --caption TEXT|--caption-file FILE|--any-caption --press yes|no|ok [--timeout SECONDS] [--text-out FILE] [--hold FILE]\n");
  return 64;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  Search search;
  bool haveCaption = false;
  std::wstring press, textOut, hold;
  double timeout = 30;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"--any-caption") {
      search.anyCaption = haveCaption = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    if (a == L"--caption") {
      search.caption = args[++i];
      haveCaption = true;
    } else if (a == L"--caption-file") {
      if (!readUtf8File(args[++i], search.caption)) {
        e2e::err(e2e::lastError("answer_box: reading --caption-file"));
        return 64;
      }
      haveCaption = true;
    } else if (a == L"--press") {
      press = args[++i];
    } else if (a == L"--timeout") {
      timeout = _wtof(args[++i].c_str());
    } else if (a == L"--text-out") {
      textOut = args[++i];
    } else if (a == L"--hold") {
      hold = args[++i];
    } else {
      return usage();
    }
  }
  int id = press == L"yes" ? IDYES : press == L"no" ? IDNO : press == L"ok" ? IDOK : 0;
  if (!haveCaption || id == 0) return usage();

  const ULONGLONG start = GetTickCount64();
  const ULONGLONG deadline = start + static_cast<ULONGLONG>(timeout * 1000);
  while (!search.found) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (GetTickCount64() >= deadline) {
      e2e::err(search.anyCaption ? std::string("answer_box: no box\n")
                                 : "answer_box: no box with caption \"" + e2e::utf8(search.caption) + "\"\n");
      return 1;
    }
    Sleep(50);
  }
  HWND box = search.found;
  // For the log: how long the box took to come is the first thing to look at when runs get slow.
  e2e::err("answer_box: box found after " + std::to_string(GetTickCount64() - start) + " ms\n");

  std::string buttons;
  for (const Button& b : kButtons) {
    if (!hasButton(box, b.id)) continue;
    if (!buttons.empty()) buttons += ' ';
    buttons += b.name;
  }
  std::wstring text;
  if (HWND message = GetDlgItem(box, 0xFFFF)) text = windowText(message);
  std::string record = "caption: " + e2e::utf8(windowText(box)) + "\nbuttons: " + buttons +
                       "\nicon: " + (showsIcon(box) ? "yes" : "no") + "\ntext:\n" + e2e::utf8(text);
  if (!textOut.empty() && !e2e::writeFile(textOut, record)) {
    e2e::err(e2e::lastError("answer_box: writing --text-out"));
  }

  RECT place = {};
  if (!hold.empty() && GetWindowRect(box, &place)) {
    // The pointer out of the picture: into the screen's far corner.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    const std::string rect = std::to_string(place.left) + " " + std::to_string(place.top) + " " +
                             std::to_string(place.right - place.left) + " " + std::to_string(place.bottom - place.top) +
                             "\n";
    if (!e2e::writeFile(hold, rect)) {
      e2e::err(e2e::lastError("answer_box: writing --hold"));
    } else {
      const ULONGLONG holdDeadline = GetTickCount64() + static_cast<ULONGLONG>(timeout * 1000);
      while (GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < holdDeadline) Sleep(50);
    }
  }

  int result = 0;
  if (hasButton(box, id)) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
  } else {
    e2e::err("answer_box: the box has no \"" + e2e::utf8(press) + "\" button (it has: " + buttons + ")\n");
    PostMessageW(box, WM_CLOSE, 0, 0);
    result = 2;
  }
  const ULONGLONG closeDeadline = GetTickCount64() + 10000;
  while (IsWindow(box)) {
    if (GetTickCount64() >= closeDeadline) {
      e2e::err("answer_box: the box did not close\n");
      return 3;
    }
    Sleep(20);
  }
  return result;
}
