// The web engine of the Windows backend: Microsoft Edge WebView2 behind web_view.h. The SDK's
// loader, WebView2Loader.dll, is loaded at run time from the executable's folder (the build and
// the installer put it there), so that a machine without it, or without the WebView2 runtime,
// gets the program's own message instead of the system's dialog about a missing DLL.
//
// What the engine adds to web_view.h:
//  - One WebView2 environment for all web views, its user data folder the factory's
//    data_folder; a web view is made asynchronously, and navigate() before it exists waits
//    (the last one wins).
//  - The shell's own loads (navigate()) go through without navigation_starting: the window has
//    asked its hook already. Their redirects, and every other top-level navigation, do come.
//  - Every document script runs in the top frame only, although WebView2 runs such scripts in
//    every frame; only the engine's command and key scripts run in every frame (a frame's key
//    reports come over the frame's own channel, as its commands do).
//  - The commands of a page come over the engine's web message channel (command_script(),
//    page_script.js): the engine names the document that sent each message, and hands the program
//    no body of a cross-origin POST, which a fetch to http://ipc.localhost from the page is. A
//    frame's come over the frame's own channel (ICoreWebView2Frame2), with the frame's origin.
//    The answer goes back to the same document, or nowhere once another has replaced it.
//  - Requests to the two hosts are the program's from every frame and worker (the filters of
//    ICoreWebView2_22); a runtime without them makes no web view (creation_failed, with
//    outdated_runtime_message), since a frame of another origin would reach the network with
//    such requests there. Frames never load the command host, nor a built-in page inside a page
//    that isn't one.
//  - A controller that fails to be made is asked for once more from a new environment, as the
//    SDK's documentation asks, unless the failure is ERROR_INVALID_STATE.
//  - An unresponsive page (reported every few seconds while it lasts) is no lost page: the
//    window hears of each report, and of the page answering again (a script the engine runs
//    once the page is free).
//  - Another program's scheme (LaunchingExternalUriScheme) never gets the engine's own dialog.
//  - Permission requests (also a frame's, named by the event's address) wait on their deferral
//    for the window's answer and are always granted or denied by it: the engine's own prompt
//    never shows, and nothing is kept in the profile where the runtime can be told so.
//  - The engine's own script dialogs are off: the window shows a page's (ScriptDialogOpening),
//    while the page waits on the deferral.
//  - ask_to_leave() starts a load of about:blank, before which the engine runs the page's
//    beforeunload handlers (their question comes as a script dialog): the load's start is the
//    page's consent, and it is cancelled then, so that the page stays; the user's Stay ends the
//    question without one.
//  - A request for a window without an address may get a hidden web view of the same
//    environment (put_NewWindow), whose first address goes to the window, never loaded there.
//  - execute_script() before the web view exists does nothing: there is no page to run in.
//  - When the browser process ends (process_failed), the next navigate() makes the web view
//    again in a new environment and loads the address there; creation_failed when it can't.
//  - creation_failed comes from the message loop, never during create().
//  - A command's reply may come on any thread: it is carried to the main thread.
//  - Each web view tells the engine when its parent window moves (it subclasses the parent), so
//    that the engine's pop-ups open in place.
#pragma once

#include <filesystem>
#include <string>

#include <shell/win32/web_view.h>

namespace shell::win32 {

// The engine whose loader is beside the executable.
WebEngineFactory webview2_engine();
// The same with the loader at this path (the tests use a loader that is missing or broken).
WebEngineFactory webview2_engine_from(std::filesystem::path loader);

// What the user reads when the machine has no WebView2 runtime: one plain sentence that says
// what is needed and where to get it.
std::string missing_runtime_message();
// What the user reads when the WebView2 runtime on the machine is older than the program needs
// (one without ICoreWebView2_22: before version 122, of February 2024): its version, when known,
// and where to get a newer one.
std::string outdated_runtime_message(const std::string& version);
// What the user reads when the SDK's loader beside the program (WebView2Loader.dll) is missing or
// is no loader: the runtime may well be there, the program's own folder is what lacks a file.
std::string missing_loader_message(const std::filesystem::path& loader);

}  // namespace shell::win32
