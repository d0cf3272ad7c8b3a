; The Windows installer: per machine under Program Files, the manager's
; shortcuts (working folder: the install folder, where the manager keeps
; data\), an entry among the installed apps, and an upgrade in place that
; keeps data\ and moves a running service onto the new core.
;
; Built by scripts/package.sh through the build's setup.nsh, which defines
; VERSION, CORE (core.exe) and ICON and includes this file; the command line
; adds FILES (the zip's files, staged) and PACKAGES (where setup.exe goes).
;
; Switches: /S silent; /D=FOLDER the install folder (last, unquoted);
; /NODESKTOP no desktop shortcut. The uninstaller: /S, and /REMOVEDATA to
; remove data\ too, which it keeps otherwise.

; A 64-bit installer, as the programs are: it writes the 64-bit registry and
; Program Files natively, and runs where Wine runs 64-bit programs only.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include nsDialogs.nsh

!define DISPLAY_NAME "TARNIK"
!define SERVICE "tarnik-client-service"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tarnik"
!define SHORTCUT "${DISPLAY_NAME}.lnk"
; Where Microsoft's Evergreen WebView2 runtime records its version (pv).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${DISPLAY_NAME}"
OutFile "${PACKAGES}/tarnik-${VERSION}-windows-x64-setup.exe"
InstallDir "$PROGRAMFILES64\tarnik"
; An upgrade goes where the last install went, unless /D says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" InstallLocation
BrandingText "${DISPLAY_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "${DISPLAY_NAME}"
VIAddVersionKey /LANG=1033 CompanyName "tarnik"
VIAddVersionKey /LANG=1033 FileDescription "${DISPLAY_NAME} setup"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start the manager"
!define MUI_FINISHPAGE_RUN_FUNCTION StartManager
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE English

Var RemoveData
Var RemoveDataBox

; ---- shared by the installer and the uninstaller ----

; $0: 1 when the service "tarnik-client-service" runs this folder's
; data\core\core.exe (the manager installs it so), else 0. A service that a
; copy elsewhere installed is left alone.
!macro OwnService un
Function ${un}OwnService
  Push $1
  Push $2
  Push $3
  StrCpy $0 0
  ClearErrors
  ReadRegStr $1 HKLM "SYSTEM\CurrentControlSet\Services\${SERVICE}" ImagePath
  ${IfNot} ${Errors}
    ${WordReplace} $1 "/" "\" "+" $1
    StrCpy $2 '"$INSTDIR\data\core\core.exe"'
    StrLen $3 $2
    StrCpy $3 $1 $3
    ; StrCmp ignores case, as Windows paths do.
    ${If} $3 == $2
      StrCpy $0 1
    ${Else}
      StrCpy $2 "$INSTDIR\data\core\core.exe "
      StrLen $3 $2
      StrCpy $3 $1 $3
      ${If} $3 == $2
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro OwnService ""
!insertmacro OwnService "un."

; Runs a verb of data\core\core.exe; $0: its one line ("stop success", ...).
!macro CoreVerb un
Function ${un}CoreVerb
  Exch $1
  nsExec::ExecToStack '"$INSTDIR\data\core\core.exe" $1'
  Pop $0
  Pop $0
  DetailPrint "core $1: $0"
  Pop $1
FunctionEnd
!macroend
!insertmacro CoreVerb ""
!insertmacro CoreVerb "un."

; A running manager holds its program (named on the stack): ask to quit it
; (silent: give up).
!macro ManagerClosed un
Function ${un}ManagerClosed
  Exch $1
  Push $0
  ${DoWhile} ${FileExists} "$INSTDIR\$1"
    ClearErrors
    FileOpen $0 "$INSTDIR\$1" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "The manager ($1) is running from $INSTDIR. Quit it, then choose Retry." /SD IDCANCEL IDRETRY +2
    Abort "The manager ($1) is running from $INSTDIR."
  ${Loop}
  Pop $0
  Pop $1
FunctionEnd
!macroend
!insertmacro ManagerClosed ""
!insertmacro ManagerClosed "un."

; ---- install ----

; The manager writes data\core\core.exe only when it is missing, so an
; upgrade puts the new one in its place: written beside it and renamed over
; it, with the service stopped before and started again after where it ran.
Function UpdateCore
  ${IfNot} ${FileExists} "$INSTDIR\data\core\core.exe"
    Return
  ${EndIf}
  StrCpy $R1 0
  Call OwnService
  ${If} $0 == 1
    Push stop
    Call CoreVerb
    StrCpy $0 $0 12
    ${If} $0 == "stop success"
      StrCpy $R1 1
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR\data\core"
  File "/oname=core.exe.new" "${CORE}"
  ; The stopped service's process may hold its program a moment longer.
  ${ForEach} $R2 1 150 + 1
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\data\core\core.exe.new", w "$INSTDIR\data\core\core.exe", i 9) i .R3'
    ${If} $R3 != 0
      ${Break}
    ${EndIf}
    Sleep 200
  ${Next}
  ${If} $R3 != 0
    DetailPrint "Replaced $INSTDIR\data\core\core.exe"
  ${Else}
    Delete "$INSTDIR\data\core\core.exe.new"
  ${EndIf}
  ; Running again, on the new core or, where it could not be replaced, the old one.
  ${If} $R1 == 1
    Push start
    Call CoreVerb
  ${EndIf}
  ${If} $R3 == 0
    Abort "Cannot replace $INSTDIR\data\core\core.exe: it is in use."
  ${EndIf}
FunctionEnd

Section "${DISPLAY_NAME} (required)" SecMain
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  Push tarnik-gui.exe
  Call ManagerClosed
  Push tarnik-web.exe
  Call ManagerClosed
  SetOutPath "$INSTDIR"
  File "${FILES}/tarnik-gui.exe"
  File "${FILES}/tarnik-web.exe"
  File "${FILES}/README.txt"
  File "${FILES}/LICENSE.txt"
  SetOutPath "$INSTDIR\licenses"
  File /r "${FILES}/licenses/*"
  Call UpdateCore
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A shortcut's working folder is the output folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\tarnik-gui.exe" "" "$INSTDIR\tarnik-gui.exe" 0

  ; The program files only: data\ is the user's.
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR\licenses" "/S=0K" $1 $2 $3
  IntOp $0 $0 + $1
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "tarnik"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\tarnik-gui.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
SectionEnd

Section "Desktop shortcut" SecDesktop
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\tarnik-gui.exe" "" "$INSTDIR\tarnik-gui.exe" 0
SectionEnd

; /NODESKTOP leaves the desktop shortcut out.
Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; The window needs the WebView2 runtime; without it the manager opens in
; Edge's app mode. The installer only points the way to it.
Section "-WebView2 runtime"
  ${If} ${Silent}
    Return
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" pv
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" pv
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONINFORMATION \
    "The Microsoft Edge WebView2 runtime is not installed. The manager's window needs it; until it is installed, the manager opens in Microsoft Edge's app mode.$\r$\n$\r$\nOpen Microsoft's download page in your browser?" \
    IDNO +2
  ExecShell "open" "${WEBVIEW2_PAGE}"
SectionEnd

; As its shortcut starts it: in the install folder.
Function StartManager
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\tarnik-gui.exe"'
FunctionEnd

; ---- uninstall ----

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Function un.DataPage
  ${IfNot} ${FileExists} "$INSTDIR\data\*.*"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "The manager's data" "Keep or remove the entries, settings and logs."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u \
    "The manager keeps its entries, settings, logs and the service's copy of core in $INSTDIR\data. They stay unless you remove them here, so that installing again finds them."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Remove the data too"
  Pop $RemoveDataBox
  ${If} $RemoveData == 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Push tarnik-gui.exe
  Call un.ManagerClosed
  Push tarnik-web.exe
  Call un.ManagerClosed
  ${If} ${FileExists} "$INSTDIR\data\core\core.exe"
    Call un.OwnService
    ${If} $0 == 1
      Push stop
      Call un.CoreVerb
      Push uninstall
      Call un.CoreVerb
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  Delete "$INSTDIR\tarnik-gui.exe"
  Delete "$INSTDIR\tarnik-web.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\licenses"

  ${If} $RemoveData == 1
    ; The stopped service's process may hold data\core\core.exe a moment longer.
    ${ForEach} $1 1 150 + 1
      RMDir /r "$INSTDIR\data"
      ${IfNot} ${FileExists} "$INSTDIR\data\*.*"
        ${Break}
      ${EndIf}
      Sleep 200
    ${Next}
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Last, so that its absence says the uninstall has finished.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
