; The Windows installer: a per-user install, without administrator rights, of the program and the
; web engine's loader into the user's own programs folder, with a Start-menu shortcut, the
; handler of tovenmark:// links and the entry of the system's list of installed programs. Its
; uninstaller removes all of that again and leaves the user's settings where they are. Both first
; make sure that the program doesn't run: they ask a running one to quit, and change nothing when
; it doesn't.
;
; Built with NSIS's makensis by the build's windows-installer target (packaging/windows/windows.cmake,
; run by scripts/package-windows), which defines:
;   VERSION    the project's version (0.1.0)
;   PROGRAM    the built tovenmark-desktop.exe
;   LOADER     the web engine's WebView2Loader.dll, installed beside it
;   ICON       the application icon (icons/icon.ico)
;   PUBLISHER  who publishes the program
;   IDENTIFIER the program's identifier (io.tovenmark.desktop): the uninstall entry's key, the
;              name of the settings folder in %APPDATA%, which is never touched here, and the
;              first part of the running program's instance mutex and window class (letters,
;              digits and dots only, which those names keep as they are)
;   OUTFILE    the installer to write
Unicode true
ManifestDPIAware true
Target amd64-unicode

!macro require NAME
  !ifndef ${NAME}
    !error "define ${NAME} (makensis -D${NAME}=...); the windows-installer build target does"
  !endif
!macroend
!insertmacro require VERSION
!insertmacro require PROGRAM
!insertmacro require LOADER
!insertmacro require ICON
!insertmacro require PUBLISHER
!insertmacro require IDENTIFIER
!insertmacro require OUTFILE

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!define PRODUCT "Tovenmark"
!define EXE "tovenmark-desktop.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define SCHEME_KEY "Software\Classes\tovenmark"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The web engine's runtime, as its maker documents detecting it: the version ("pv") of this
; client of its updater, per machine (under WOW6432Node on 64-bit Windows) or per user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

; The running program (shell/win32/system/single_instance.h): it holds the mutex
; Local\<IDENTIFIER>.instance.<the user's SID> for as long as it runs, and its message-only
; window of the class <IDENTIFIER>.handover.<the user's SID> takes WM_COPYDATA with dwData
; QUIT_TAG and no data as a request to quit (as its tray menu's Quit).
!define QUIT_TAG 0x544D5131
!define HWND_MESSAGE -3
!define SYNCHRONIZE 0x00100000
!define ERROR_ACCESS_DENIED 5
; How long the program has to quit, and then for its files to be free (the system lets go of a
; program's files a moment after its end), in steps of 250 ms.
!define QUIT_STEPS 40
!define FREE_STEPS 40
; The exit code of an installer or uninstaller that could not go on and changed nothing.
!define EXIT_PROGRAM_RUNS 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext current
  SetRegView 64
FunctionEnd

; What the files are about to be, for the messages: "replaced" or "removed".
Var ACTION

; Both halves need the functions below: the uninstaller's carry "un." before their names.
!macro RUNNING_PROGRAM_FUNCTIONS UN
; The user's SID as text ("S-1-5-21-..."), in $R9; "" when it can't be read.
Function ${UN}UserSid
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R9 ""
  ; TOKEN_QUERY of this process's token; TokenUser (1) holds the SID, after the size is asked.
  System::Call 'advapi32::OpenProcessToken(p -1, i 0x8, *p .r0) i .r1'
  ${If} $1 <> 0
    System::Call 'advapi32::GetTokenInformation(p r0, i 1, p 0, i 0, *i .r2) i'
    ${If} $2 > 0
      System::Alloc $2
      Pop $3
      System::Call 'advapi32::GetTokenInformation(p r0, i 1, p r3, i r2, *i .r2) i .r1'
      ${If} $1 <> 0
        ; TOKEN_USER starts with the SID's address.
        System::Call '*$3(p .r1)'
        System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r2) i .r1'
        ${If} $1 <> 0
          System::Call '*$2(&w${NSIS_MAX_STRLEN} .R9)'
          System::Call 'kernel32::LocalFree(p r2)'
        ${EndIf}
      ${EndIf}
      System::Free $3
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Whether the program runs for this user (its mutex is there): $R8 is 1 or 0. Without the SID
; nothing can be known, and 0 it is (the files' own check still comes).
Function ${UN}ProgramRuns
  Push $0
  Push $1
  Push $R9
  StrCpy $R8 0
  Call ${UN}UserSid
  ${If} $R9 != ""
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "Local\${IDENTIFIER}.instance.$R9") p .r0 ?e'
    Pop $1
    ${If} $0 != 0
      StrCpy $R8 1
      System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 = ${ERROR_ACCESS_DENIED}
      StrCpy $R8 1
    ${EndIf}
  ${EndIf}
  Pop $R9
  Pop $1
  Pop $0
FunctionEnd

; Whether the installed program's files can be written (nothing holds them open as a running
; program): $R8 is 1 or 0. Files that aren't there are free.
Function ${UN}FilesFree
  Push $0
  Push $1
  StrCpy $R8 1
  ${ForEach} $1 0 1 + 1
    ${If} $1 = 0
      StrCpy $0 "$INSTDIR\${EXE}"
    ${Else}
      StrCpy $0 "$INSTDIR\WebView2Loader.dll"
    ${EndIf}
    ${If} ${FileExists} "$0"
      ClearErrors
      FileOpen $0 "$0" a
      ${If} ${Errors}
        StrCpy $R8 0
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
  ${Next}
  Pop $1
  Pop $0
FunctionEnd

; Asks the running program to quit through its window, then waits for it to end and for its
; files to be free: $R8 is 1 when they are.
Function ${UN}AskProgramToQuit
  Push $0
  Push $1
  Push $R9
  Call ${UN}UserSid
  ; Message-only, as Windows makes it; a top-level window, as Wine at times does.
  System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p 0, w "${IDENTIFIER}.handover.$R9", p 0) p .r0'
  ${If} $0 == 0
    System::Call 'user32::FindWindowExW(p 0, p 0, w "${IDENTIFIER}.handover.$R9", p 0) p .r0'
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "Asking ${PRODUCT} to quit"
    ; COPYDATASTRUCT {dwData, cbData, lpData}: the tag, no data.
    System::Call '*(p ${QUIT_TAG}, p 0, p 0) p .r1'
    ; SMTO_ABORTIFHUNG | SMTO_BLOCK, 5 s.
    System::Call 'user32::SendMessageTimeoutW(p r0, i ${WM_COPYDATA}, p $HWNDPARENT, p r1, i 3, i 5000, *p .r0) p'
    System::Free $1
  ${EndIf}
  ${ForEach} $0 1 ${QUIT_STEPS} + 1
    Call ${UN}ProgramRuns
    ${If} $R8 = 0
      ${Break}
    ${EndIf}
    Sleep 250
  ${Next}
  ${If} $R8 = 1
    StrCpy $R8 0
  ${Else}
    ${ForEach} $0 1 ${FREE_STEPS} + 1
      Call ${UN}FilesFree
      ${If} $R8 = 1
        ${Break}
      ${EndIf}
      Sleep 250
    ${Next}
  ${EndIf}
  Pop $R9
  Pop $1
  Pop $0
FunctionEnd

; Before anything is changed: a running program is asked to quit (the user is asked first,
; unless the run is silent). When it does not quit, the user may close it and try again; a
; silent run, or one the user cancels, ends here with EXIT_PROGRAM_RUNS and nothing changed.
Function ${UN}CloseProgram
  Push $R8
  Call ${UN}ProgramRuns
  ${If} $R8 = 0
    Call ${UN}FilesFree
  ${Else}
    StrCpy $R8 0
  ${EndIf}
  ${If} $R8 = 0
    ${IfNot} ${Silent}
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running. It will be closed so that its files can be $ACTION." IDOK +3
      SetErrorLevel ${EXIT_PROGRAM_RUNS}
      Quit
    ${EndIf}
  ${EndIf}
  ${DoWhile} $R8 = 0
    Call ${UN}AskProgramToQuit
    ${If} $R8 = 0
      DetailPrint "${PRODUCT} is still running: nothing was changed"
      ${If} ${Silent}
        SetErrorLevel ${EXIT_PROGRAM_RUNS}
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not close.$\r$\n$\r$\nClose it (Quit in the menu of its icon in the notification area), then click Retry. Cancel stops here: nothing has been changed." IDRETRY +3
      SetErrorLevel ${EXIT_PROGRAM_RUNS}
      Quit
    ${EndIf}
  ${Loop}
  Pop $R8
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM_FUNCTIONS ""
!insertmacro RUNNING_PROGRAM_FUNCTIONS "un."

; The web engine runtime's version, or "" when it is not installed (a version of 0.0.0.0 is
; what an uninstalled one leaves behind).
Var RuntimeVersion
Function FindRuntime
  ReadRegStr $RuntimeVersion HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $RuntimeVersion == "0.0.0.0"
  ${OrIf} $RuntimeVersion == ""
    ReadRegStr $RuntimeVersion HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $RuntimeVersion == "0.0.0.0"
  ${OrIf} $RuntimeVersion == ""
    ReadRegStr $RuntimeVersion HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $RuntimeVersion == "0.0.0.0"
    StrCpy $RuntimeVersion ""
  ${EndIf}
FunctionEnd

Section "Install"
  StrCpy $ACTION "replaced"
  Call CloseProgram
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; A file that could not be written (the user chose to ignore it) is said, and the run ends
  ; unsuccessfully: an install of an old loader beside a new program is no install.
  ${If} ${Errors}
    DetailPrint "Some of ${PRODUCT}'s files could not be written"
    MessageBox MB_OK|MB_ICONSTOP "Some of ${PRODUCT}'s files in $INSTDIR could not be written. Close ${PRODUCT} and run this installer again." /SD IDOK
    SetErrorLevel ${EXIT_PROGRAM_RUNS}
    Abort
  ${EndIf}

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; The handler of tovenmark:// links (the program writes the same keys at every start, so that
  ; a moved program still gets its links).
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  ; The entry of the list of installed programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Without the runtime the program cannot show its window: say where it comes from. A silent
  ; install goes on (the program says the same when it starts).
  Call FindRuntime
  ${If} $RuntimeVersion == ""
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: ${RUNTIME_DOWNLOAD}"
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet the Evergreen Runtime from ${RUNTIME_DOWNLOAD} and install it, then start ${PRODUCT}." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  StrCpy $ACTION "removed"
  Call un.CloseProgram
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when nothing else is left in it.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; The link handler only while it is still this installation's: another copy of the program,
  ; started since, has made it its own.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The settings (%APPDATA%\${IDENTIFIER}) and what the web app keeps stay for a later install.
SectionEnd
