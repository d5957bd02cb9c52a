; The peer for the benchmark: an NSIS installer that does the launcher's
; job. Silent; asks the shell to "install" the install file (the define
; INF, e.g. VARNOKE.INF) in the current directory; warns when the shell
; refuses.
Unicode false
Name "Varnoke"
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user
SetCompressor /SOLID lzma

Section
  ClearErrors
  ExecShell "install" "${INF}"
  IfErrors 0 done
    MessageBox MB_OK|MB_ICONEXCLAMATION "Cannot find file ${INF}$\r$\rMaybe the original file is corrupt$\ror you accidentally deleted some setup files.$\r$\rIf this problem persists, please$\rcontact our customer support at$\rsupport@varnoke.com"
  done:
SectionEnd
