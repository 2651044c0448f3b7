#pragma once

#include "runtime_window_export.h"

#include <QObject>
#include <QString>

#include <memory>

// A control channel for tests that drive the launcher from outside its
// process, as a player would: they click, type and press keys on widgets
// found by object name, read a widget's state and take screenshots of a
// window. It is off unless the environment names its socket, and only the
// build folder has it: the hook is a module beside the runtime's libraries
// that a build makes for its tests (the CMake option VELMORA_TEST_HOOK) and
// that no install or package carries.
//
// The socket is a local (Unix) socket that only the launcher's own user can
// reach: its folder must belong to that user and be closed to everyone else.
// A client sends one JSON object per line and gets one back per line:
//   {"op":"state","name":"Action"}  -> {"ok":true,"exists":true,"visible":…,
//                                       "enabled":…,"text":…,"class":…,…}
//                                    (a window also: "platform", Qt's name of
//                                    the display's kind, and "frameless")
//   {"op":"click","name":"Action"}   a left click at the widget's middle
//   {"op":"type","name":"MessageField","text":"hi"}   a click, then the keys
//   {"op":"key","key":"Return"}      a key press to the focused widget
//   {"op":"shot"} / {"op":"shot","name":"FriendsPanel"}
//                                    -> {"ok":true,"png":"<Base64>"}
//   {"op":"names"}                   -> {"ok":true,"names":[visible names]}
//   {"op":"about"}                   -> {"ok":true,"pid":<the launcher's process id>}
//   {"op":"watch","names":["Status","Progress"]}
//                                    records what these widgets show each
//                                    time one of them is painted, beginning
//                                    with what they show now (no names:
//                                    stops); an earlier record is dropped
//   {"op":"watched"}                 -> {"ok":true,"shown":[{"Status":{state},
//                                       "Progress":{state}},…]}, oldest first,
//                                    an entry per change of what was painted;
//                                    taken, not kept
// A name may be a path, "Announcements/Title": each part is looked for
// under the widget found for the one before. With "label" the request is
// for the widget under the named one (or anywhere, without a name) whose
// text is the label: {"op":"click","name":"Rows","label":"Accept"}, as a
// player finds a button by what it says. Input goes to the window as Qt
// mouse and key events, so it reaches what a player's would (a popup over a
// button takes the click); the answer comes once the input is handled.
// Failures answer {"ok":false,"error":"<sentence>"}. A request's "id", when
// it has one, comes back in its answer.
//
// A launcher started with VELMORA_TEST_HOOK_WATCH (names or paths, separated
// by commas) watches those widgets from the hook's start, before its window
// is built, and also appends each entry of that record to the file beside
// the socket, "<socket>.watched", as a line {"pid":<process id>,"shown":{…}}.
// That file outlasts the process: a test reads in it what a launcher showed
// before it restarted itself, or before the test got round to asking. A
// "watch" request ends that watch as it ends any other.
namespace runtime::test_hook {

inline constexpr const char* ENVIRONMENT = "VELMORA_TEST_HOOK";
inline constexpr const char* WATCH_ENVIRONMENT = "VELMORA_TEST_HOOK_WATCH";
// The suffix of the file that the watch named in WATCH_ENVIRONMENT writes.
inline constexpr const char* WATCHED_SUFFIX = ".watched";

// Whether this launcher has the hook (its module lies beside the runtime).
VELMORA_RUNTIME_WINDOW_EXPORT bool built_in();

// Listens on the socket that VELMORA_TEST_HOOK names, when it names one and
// the build has the hook. Null when it is not asked for; null with `error`
// set when it was asked for and could not start.
[[nodiscard]] VELMORA_RUNTIME_WINDOW_EXPORT std::unique_ptr<QObject> start_from_environment(QString* error);

// Listens on `socket_path` (see above for who may own its folder). Null
// with `error` set when it cannot.
[[nodiscard]] VELMORA_RUNTIME_WINDOW_EXPORT std::unique_ptr<QObject> start(const QString& socket_path, QString* error);

} // namespace runtime::test_hook
