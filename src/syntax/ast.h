// The syntax tree: the source model the parser builds, the analysis
// annotates and the lowering and back ends read. Split by concern into the
// ast_*.h headers; include this one.
#pragma once

#include "syntax/ast_base.h"
#include "syntax/ast_patterns.h"
#include "syntax/ast_exprs.h"
#include "syntax/ast_decls.h"
#include "syntax/ast_stmts.h"
