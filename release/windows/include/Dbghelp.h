/* The framework includes the debug helper's header as Windows spells it; mingw-w64 names the file
   in lower case, which matters on a case-sensitive file system. */
#pragma once
#include <dbghelp.h>
