; The setup file of Orvalis for 64-bit Windows (NSIS, amd64-unicode). Made by
; scripts/windows_setup.sh, which defines VERSION, STAGE (the deployed folder),
; FILES and UNFILES (the lists of what it installs and removes) and OUTFILE.
; It installs into Program Files, adds a Start-menu entry and an uninstaller, and
; writes nothing else: the base folder C:\Orvalis and the doctors' files are the
; program's, and the uninstaller removes only the files it installed, one by one.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "x64.nsh"

!define APP "Orvalis"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvalis"
Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${STAGE}\orvalis.ico"
UninstallIcon "${STAGE}\orvalis.ico"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${APP}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation d'Orvalis, assistant de dictée médicale"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "Orvalis"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\French.nlf"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Orvalis demande un Windows 64 bits."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Orvalis"
  SetShellVarContext all
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Desinstaller-Orvalis.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\Orvalis.exe" "" "$INSTDIR\orvalis.ico" 0
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Orvalis"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\orvalis.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Desinstaller-Orvalis.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstaller-Orvalis.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP}.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\Desinstaller-Orvalis.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
