@echo off
rem Installs the product without the launcher, for an administrator's
rem deployment, and tells by its exit status whether it is installed:
rem 0 installed, 1 not installed, 2 no such install file.
rem Run it elevated:   deploy.cmd D:\VARNOKE.INF
rem Set KEY and VALUE to what your install file writes, and BITS=64 for the
rem x64 build. Blanks need no quotes: set KEY=HKLM\Software\Fernhill Audio
rem will do, as every path and key below is used in quotes. A value holding
rem an ampersand or a caret is set in quotes as a whole: set "KEY=...".
setlocal
set KEY=HKLM\Software\Varnoke
set VALUE=Installed
set BITS=32

if not exist "%~1" (
  echo deploy: no install file "%~1"
  exit /b 2
)
rem The handler of the launcher's own bitness, which installs into the same
rem places: on 64-bit Windows the x86 build's is the 32-bit one in SysWOW64,
rem the x64 build's the 64-bit one (Sysnative, when this runs as a 32-bit
rem program). Plain Windows of 32 bits has System32 alone.
set "RUNDLL=%SystemRoot%\System32\rundll32.exe"
set VIEW=
if exist "%SystemRoot%\SysWOW64\rundll32.exe" (
  if "%BITS%"=="32" set "RUNDLL=%SystemRoot%\SysWOW64\rundll32.exe"
  if "%BITS%"=="32" set VIEW=/reg:32
  if "%BITS%"=="64" if exist "%SystemRoot%\Sysnative\rundll32.exe" set "RUNDLL=%SystemRoot%\Sysnative\rundll32.exe"
  if "%BITS%"=="64" set VIEW=/reg:64
)
rem The handler takes the rest of its line as the path, unquoted: hand it the
rem short form, which holds no blanks, as the launcher does.
for %%I in ("%~1") do set "INF=%%~sfI"
rem In a script cmd waits for the handler to end (at a prompt it would not:
rem use start /wait there). The handler's exit status says nothing.
"%RUNDLL%" setupapi,InstallHinfSection DefaultInstall 132 %INF%
reg query "%KEY%" /v "%VALUE%" %VIEW% >nul 2>&1
if errorlevel 1 goto missing
echo deploy: installed
exit /b 0

:missing
echo deploy: not installed: "%KEY%" holds no value "%VALUE%"
exit /b 1
