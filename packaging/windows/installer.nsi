; The Windows installer: a per-user install, without administrator rights, of the program and the
; web engine's loader into the user's own programs folder, with a Start-menu shortcut, the
; handler of tovenmark:// links and the entry of the system's list of installed programs. Its
; uninstaller removes all of that again and leaves the user's settings where they are.
;
; Built with NSIS's makensis by the build's windows-installer target (packaging/windows/windows.cmake,
; run by scripts/package-windows), which defines:
;   VERSION    the project's version (0.1.0)
;   PROGRAM    the built tovenmark-desktop.exe
;   LOADER     the web engine's WebView2Loader.dll, installed beside it
;   ICON       the application icon (icons/icon.ico)
;   PUBLISHER  who publishes the program
;   IDENTIFIER the program's identifier (io.tovenmark.desktop): the uninstall entry's key and the
;              name of the settings folder in %APPDATA%, which is never touched here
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
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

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
