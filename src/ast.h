// The syntax tree: the source model the parser builds, the analysis
// annotates and the lowering and back ends read. Split by concern into the
// ast_*.h headers; include this one.
#pragma once

#include "ast_base.h"
#include "ast_patterns.h"
#include "ast_exprs.h"
#include "ast_decls.h"
#include "ast_stmts.h"
