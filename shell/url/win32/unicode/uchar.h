// Windows: the project's own declarations of the ICU functions it uses (see the header below).
#pragma once

#include "../icu_declarations.h"
