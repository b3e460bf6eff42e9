// The tag words match patterns test in enum cells, options and results;
// shared by the HIR lowering and the x64 syntax-tree path.
#pragma once

#include <cstdint>

#include "semantic/semantic.h"

namespace zelk {

// The enumeration of `t` when its values are cells (some variant carries a
// payload), else null.
const EnumDecl* payloadEnumOf(const Semantic& semantic, const Type& t);

// The tag word that identifies the pattern's case in a cell of type `t`.
int64_t patternVariantTag(const Semantic& semantic, const Pattern* p, const Type& t);

} // namespace zelk
