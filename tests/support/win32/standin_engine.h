// A stand-in for the Windows backend's web engine (shell/win32/web_view.h), for the tests of the
// backend, which run under Wine where no WebView2 runtime exists. It loads nothing: a web view
// takes the shell's loads as if each page had arrived at once, and records what it was asked.
//
// The program that runs on it (standin_program.cpp) is driven from another process, the test:
//   - what the engine saw goes to the log file named by TOVENMARK_STANDIN_LOG, one JSON object a
//     line ({"event": "engine" | "created" | "ready" | "load" | "builtin" | "page_navigation" | "reply" | ...},
//     {"event": "bounds", "left": L, "top": T, "right": R, "bottom": B} when the web view's
//     place in its window changes);
//   - the test makes the page act by sending WM_COPYDATA (dwData standin_control_tag, a JSON
//     object) to the engine's message-only window of class standin_control_class(pid):
//       {"do": "command", "command": C, "body": B, "origin": O}   a command of the page
//       {"do": "navigate", "url": U, "user": true|false}          a navigation the page starts
//       {"do": "new_window", "url": U, "user": true|false}        window.open
//       {"do": "unreachable"}                                     the page's server is gone
//       {"do": "process_failed"}                                  the page's process ended
//       {"do": "unresponsive"}                                    the engine finds the page busy
//       {"do": "responsive"}                                      the page answers again
//       {"do": "blank_window", "user": true|false}               window.open(''); logged as
//                 {"event": "blank_window", "given": true|false}
//       {"do": "blank_navigate", "url": U}                        the page sends the blank window
//                 it was given to U (nothing without one)
//       {"do": "leave_question", "on": true|false}               the page asks its leave-page
//                 question (beforeunload) when the window asks whether it may be left, which
//                 is logged as {"event": "leave_asked"}; its answer as "dialog_closed" below
//       {"do": "fullscreen", "on": true|false}                   the page's own full screen
//       {"do": "dialog", "kind": K, "page": U, "message": M, "text": T}
//                 a script dialog of the document at U ("alert", "confirm", "prompt",
//                 "beforeunload"); logged when the window closes it:
//                 {"event": "dialog_closed", "kind": K, "accepted": true|false, "text": T}
//       {"do": "permission", "kind": K, "page": U}                the document at U asks for K
//                 ("microphone", "camera", "camera_and_microphone", "location", "pointer_lock");
//                 its answer is logged when the window gives it:
//                 {"event": "permission", "kind": K, "page": U, "allowed": true|false}
//       {"do": "download", "url": U, "name": N, "content": C}     a download, its contents C
//       {"do": "download", "url": U, "name": N, "fail": R}        one that fails for reason R
//       {"do": "key", "code": C, "ctrl": b, "shift": b, "alt": b, "page_takes": b}
//                                                                 a key of the user's (C as the
//                                                                 web's KeyboardEvent.code)
//       {"do": "key_report", "code": C, "ctrl": b}                a page's forged key report
//     each going to the first web view that was made;
//   - with TOVENMARK_STANDIN_FAIL=create set, every web view fails to be made, from the message
//     loop, as the engine's does when its controller can't be made.
#pragma once

#include <memory>
#include <string>

#include <shell/win32/engine.h>
#include <shell/win32/web_view.h>

namespace tovenmark::testing {

inline constexpr ULONG_PTR standin_control_tag = 0x54534931;  // "TSI1"

// The class of the control window of the stand-in in the process of this id.
std::wstring standin_control_class(unsigned long process_id);

// Whether the servers of the shell's loads answer: at once, or never (each load stays under way
// until the window stops it, which is logged as "stopped").
enum class StandinLoads { Answered, Unanswered };

// A factory of the stand-in engine, logging to the file of TOVENMARK_STANDIN_LOG (nowhere when
// it is unset).
shell::win32::WebEngineFactory standin_engine(StandinLoads loads = StandinLoads::Answered);

// The backend's failure notice for the program on the stand-in: the message goes to the log
// ({"event": "failure_notice", "message": M}) instead of a message box.
shell::win32::FailureNotice standin_failure_notice();

// The message of the web views that the stand-in fails to make.
inline constexpr const char* standin_creation_failure = "The web view could not be made: Access is denied. (0x80070005)";

}  // namespace tovenmark::testing
