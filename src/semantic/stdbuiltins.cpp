// The built-in function table and its lookups. The rows are constants in
// their fixed order: overload resolution keeps the earlier of two equal
// rows and the back ends take the first row of a symbol and arity.
#include "semantic/stdbuiltins.h"

namespace zelk {

namespace {

// Holds the built-in functions as one constant table and searches it by name or by runtime symbol.
// buildTable makes the rows, stdBuiltinTable keeps the single copy, and the lookups scan it from
// row 0 upwards, so row order settles equal candidates. The two finders return a row index into
// that table, or -1 for no match. Parameters use just the kinds I, F, S, L and P; the other kinds
// occur only as results.
constexpr SBType I = SBType::Int, F = SBType::Float, S = SBType::String, B = SBType::Bool,
                 L = SBType::List, IL = SBType::IntList, V = SBType::Void, P = SBType::Ptr,
                 I64 = SBType::Int64, IA = SBType::IntArgs;

// A row's position is its identity: the finders return it as an index, so a row inserted in the
// middle renumbers the later ones and makes the ranges in the group comments wrong. Two names may
// share one symbol, as char_at (row 29) and charAt (row 30) do, and one name may have several
// rows, as format has at 46, 47 and 48, told apart by the second parameter.
std::vector<StdBuiltin> buildTable() {
    return {
        // mathematics, rows 0-25
        {"abs", {I}, IA, "zelk_abs_i64"},
        {"abs", {F}, F, "zelk_abs_f64"},
        {"pow", {F, F}, F, "zelk_pow"},
        {"min", {I, I}, IA, "zelk_min_i64"},
        {"max", {I, I}, IA, "zelk_max_i64"},
        {"min", {F, F}, F, "fmin"},
        {"max", {F, F}, F, "fmax"},
        {"floor", {F}, F, "zelk_floor"},
        {"ceil", {F}, F, "zelk_ceil"},
        {"round", {F}, F, "zelk_round"},
        {"fmod", {F, F}, F, "zelk_fmod"},
        {"PI", {}, F, "zelk_pi"},
        {"E", {}, F, "zelk_e"},
        {"sqrt", {F}, F, "zelk_sqrt"},
        {"sin", {F}, F, "zelk_sin"},
        {"cos", {F}, F, "zelk_cos"},
        {"tan", {F}, F, "zelk_tan"},
        {"log", {F}, F, "zelk_log"},
        {"exp", {F}, F, "zelk_exp"},
        {"trunc", {F}, F, "zelk_trunc"},
        {"asin", {F}, F, "zelk_asin"},
        {"acos", {F}, F, "zelk_acos"},
        {"atan", {F}, F, "zelk_atan"},
        {"atan2", {F, F}, F, "zelk_atan2"},
        {"log2", {F}, F, "zelk_log2"},
        {"exp2", {F}, F, "zelk_exp2"},
        // strings, rows 26-49
        {"str_len", {S}, I, "zelk_str_len"},
        {"sub_str", {S, I, I}, S, "zelk_str_sub"},
        {"index_of", {S, S}, I, "zelk_str_index_of"},
        {"char_at", {S, I}, S, "zelk_str_char_at"},
        {"charAt", {S, I}, S, "zelk_str_char_at"},
        {"ord", {S}, I, "zelk_str_ord"},
        {"ord", {S, I}, I, "zelk_str_ord_at"},
        {"chr", {I}, S, "zelk_str_chr"},
        {"last_index_of", {S, S}, I, "zelk_str_last_index_of"},
        {"lastIndexOf", {S, S}, I, "zelk_str_last_index_of"},
        {"contains", {S, S}, B, "zelk_str_contains"},
        {"starts_with", {S, S}, B, "zelk_str_starts"},
        {"ends_with", {S, S}, B, "zelk_str_ends"},
        {"up_case", {S}, S, "zelk_str_up"},
        {"down_case", {S}, S, "zelk_str_down"},
        {"toUpper", {S}, S, "zelk_str_up"},
        {"toLower", {S}, S, "zelk_str_down"},
        {"trim", {S}, S, "zelk_str_trim"},
        {"padLeft", {S, I, S}, S, "zelk_str_pad_left"},
        {"padRight", {S, I, S}, S, "zelk_str_pad_right"},
        {"format", {S, S}, S, "zelk_str_format"},
        {"format", {S, I}, S, "zelk_str_format_int"},
        {"format", {S, F}, S, "zelk_str_format_float"},
        {"replace", {S, S, S}, S, "zelk_str_replace"},
        // lists of strings, conversions and escaping, rows 50-56
        {"split", {S, S}, L, "zelk_split"},
        {"join", {L, S}, S, "zelk_join"},
        {"parse_int", {S}, I, "zelk_parse_int"},
        {"parse_float", {S}, F, "zelk_parse_f64"},
        {"is_numeric", {S}, B, "zelk_is_numeric"},
        {"zelk_gas_str", {S}, S, "zelk_gas_str"},
        {"gas_str", {S}, S, "zelk_gas_str"},
        // input, files and JSON, rows 57-72
        {"read_line", {}, S, "zelk_read_line"},
        {"readline", {}, S, "zelk_read_line"},
        {"read_file", {S}, S, "zelk_read_file"},
        {"write_file", {S, S}, B, "zelk_write_file"},
        {"append_file", {S, S}, B, "zelk_append_file"},
        {"file_exists", {S}, B, "zelk_file_exists"},
        {"remove_file", {S}, B, "zelk_remove_file"},
        {"mkdir", {S}, B, "zelk_mkdir"},
        {"list_dir", {S}, L, "zelk_list_dir"},
        {"read_lines", {S}, L, "zelk_read_lines"},
        {"write_lines", {S, L}, B, "zelk_write_lines"},
        {"stat", {S}, S, "zelk_stat"},
        {"json_parse", {S}, S, "zelk_json_parse"},
        {"json_stringify", {S}, S, "zelk_json_stringify"},
        {"json_get", {S, S}, S, "zelk_json_get"},
        {"json_set", {S, S, S}, S, "zelk_json_set"},
        // random numbers, time, environment and process, rows 73-86
        {"random", {}, F, "zelk_random"},
        {"random_int", {I, I}, IA, "zelk_random_int"},
        {"sleep_ms", {I}, I, "zelk_sleep_ms"},
        {"env_var", {S}, S, "zelk_env_var"},
        {"exit_prog", {I}, I, "zelk_exit_prog"},
        {"args", {}, L, "zelk_args"},
        {"set_env", {S, S}, I, "zelk_set_env"},
        {"abort", {}, V, "zelk_abort"},
        {"assert", {I, S}, V, "zelk_assert"},
        {"now", {}, I, "zelk_now"},
        {"now_ms", {}, I64, "zelk_now_ms"},
        {"now_us", {}, I64, "zelk_now_us"},
        {"formatDate", {I, S}, S, "zelk_format_date"},
        {"parseDate", {S, S}, I, "zelk_parse_date"},
        // sockets, rows 87-94
        {"socket", {I, I, I}, I, "zelk_socket"},
        {"bind", {I, I}, I, "zelk_bind"},
        {"connect", {I, S, I}, I, "zelk_connect"},
        {"listen", {I, I}, I, "zelk_listen"},
        {"accept", {I}, I, "zelk_accept"},
        {"send", {I, S}, I, "zelk_send"},
        {"recv", {I, I}, S, "zelk_recv"},
        {"close_socket", {I}, I, "zelk_close_socket"},
        // collector statistics, rows 95-99
        {"gc_pressure", {}, I, "zelk_gc_pressure"},
        {"gc_collections", {}, I, "zelk_gc_stats_collections"},
        {"gc_freed", {}, I, "zelk_gc_stats_freed"},
        {"gc_max_pause_ns", {}, I, "zelk_gc_stats_max_pause"},
        {"gc_last_freed", {}, I, "zelk_gc_stats_last_freed"},
        // mutexes, condition variables and atomics, rows 100-113
        {"mutex_new", {}, P, "zelk_mutex_new"},
        {"mutex_lock", {P}, V, "zelk_mutex_lock"},
        {"mutex_unlock", {P}, V, "zelk_mutex_unlock"},
        {"mutex_destroy", {P}, V, "zelk_mutex_destroy"},
        {"condvar_new", {}, P, "zelk_condvar_new"},
        {"condvar_wait", {P, P}, V, "zelk_condvar_wait"},
        {"condvar_signal", {P}, V, "zelk_condvar_signal"},
        {"condvar_broadcast", {P}, V, "zelk_condvar_broadcast"},
        {"condvar_destroy", {P}, V, "zelk_condvar_destroy"},
        {"atomic_load_i64", {P}, I64, "zelk_atomic_load_i64"},
        {"atomic_store_i64", {P, I}, V, "zelk_atomic_store_i64"},
        {"atomic_add_i64", {P, I}, I64, "zelk_atomic_add_i64"},
        {"atomic_sub_i64", {P, I}, I64, "zelk_atomic_sub_i64"},
        {"atomic_cas_i64", {P, I, I}, I64, "zelk_atomic_cas_i64"},
        // images, rows 114-120
        {"img_grayscale", {L}, IL, "zelk_img_grayscale"},
        {"img_flip_h", {L, I, I}, IL, "zelk_img_flip_h"},
        {"img_resize", {L, I, I, I, I}, IL, "zelk_img_resize"},
        {"img_blur", {L, I, I, I}, IL, "zelk_img_blur"},
        {"img_ppm_save", {S, L, I, I}, B, "zelk_img_ppm_save"},
        {"img_ppm_load", {S}, IL, "zelk_img_ppm_load"},
        {"img_png_save", {S, L, I, I}, B, "zelk_img_png_save"},
        // raw memory, rows 121-138
        {"mem_alloc", {I}, P, "zelk_mem_alloc"},
        {"mem_free", {P}, V, "zelk_mem_free"},
        {"mem_poke_i32", {P, I, I}, V, "zelk_mem_poke_i32"},
        {"mem_peek_i32", {P, I}, I, "zelk_mem_peek_i32"},
        {"mem_poke_u32", {P, I, I}, V, "zelk_mem_poke_u32"},
        {"mem_peek_u32", {P, I}, I, "zelk_mem_peek_u32"},
        {"mem_poke_i64", {P, I, I}, V, "zelk_mem_poke_i64"},
        {"mem_peek_i64", {P, I}, I64, "zelk_mem_peek_i64"},
        {"mem_poke_ptr", {P, I, P}, V, "zelk_mem_poke_ptr"},
        {"mem_peek_ptr", {P, I}, P, "zelk_mem_peek_ptr"},
        {"mem_poke_f32", {P, I, F}, V, "zelk_mem_poke_f32"},
        {"mem_peek_f32", {P, I}, F, "zelk_mem_peek_f32"},
        {"mem_poke_f64", {P, I, F}, V, "zelk_mem_poke_f64"},
        {"mem_peek_f64", {P, I}, F, "zelk_mem_peek_f64"},
        {"mem_copy", {P, P, I}, V, "zelk_mem_copy"},
        {"mem_copy_off", {P, I, P, I, I}, V, "zelk_mem_copy_off"},
        {"mem_fill", {P, I, I}, V, "zelk_mem_fill"},
        {"mem_zero", {P, I}, V, "zelk_mem_zero"},
    };
}

// The score of one argument kind against a parameter kind, or -1 when the
// argument does not fit. A pointer parameter takes only a pointer.
int kindScore(SBType arg, SBType param) {
    if (arg == param) return 1;
    // Zero still means a fit, but an exact row beats it: abs on an Int scores 1 on row 0 and 0 on
    // row 1, so the integer version wins.
    if (arg == SBType::Int && param == SBType::Float) return 0;
    // A Bool does not widen to Float, so min(Bool, Float) fits neither min row: the Int row
    // refuses the Float and the Float row refuses the Bool.
    if (arg == SBType::Bool && param == SBType::Int) return 1;
    if (arg == SBType::Ptr && param == SBType::Int) return 1;
    return -1;
}

} // namespace

const std::vector<StdBuiltin>& stdBuiltinTable() {
    // Built inside the function, not as a global, so that code running during static
    // initialisation elsewhere still finds a complete table. The vector is const, so references to
    // rows stay valid between calls.
    static const std::vector<StdBuiltin> table = buildTable();
    return table;
}

// Tries each row and keeps the best total of kindScore over the arguments. For min(Int, Float) row
// 3 fails on the Float and row 5 scores 0 + 1 = 1, giving 5; for min(Int, Int) row 3 scores 2
// against 0 for row 5, giving 3.
int findStdBuiltin(const std::string& name, size_t argc, const std::vector<SBType>& kinds) {
    const std::vector<StdBuiltin>& table = stdBuiltinTable();
    // Starting at -1 lets a total of 0 win, which pow(Int, Int) gets from two widenings and a call
    // without arguments gets from an empty loop.
    int best = -1, bestScore = -1;
    for (size_t r = 0; r < table.size(); ++r) {
        const StdBuiltin& row = table[r];
        // The test on kinds.size() guards kinds[i] below: if the caller's list and argc disagree,
        // every row is skipped and the result is -1.
        if (name != row.name || row.params.size() != argc || kinds.size() != argc) continue;
        int score = 0;
        for (size_t i = 0; i < argc && score >= 0; ++i) {
            const int s = kindScore(kinds[i], row.params[i]);
            // A misfit sets the total to -1 instead of being added, or an earlier match would
            // cancel it: 1 + -1 is 0, which would pass as a fit. The loop condition then stops at
            // once.
            score = s < 0 ? -1 : score + s;
        }
        // Strictly greater is what keeps the earlier row on a tie; >= would hand it to the later
        // one.
        if (score > bestScore) {
            best = static_cast<int>(r);
            bestScore = score;
        }
    }
    return best;
}

// Ignores argument kinds, so it can be true where findStdBuiltin gives -1: sqrt with one String
// has a row by name and count, but none that fits.
bool hasStdBuiltin(const std::string& name, size_t argc) {
    for (const StdBuiltin& row : stdBuiltinTable())
        if (row.params.size() == argc && name == row.name) return true;
    return false;
}

int findStdBuiltinBySymbol(const std::string& cname, size_t argc) {
    const std::vector<StdBuiltin>& table = stdBuiltinTable();
    // Aliases collapse here: zelk_str_char_at with 2 parameters gives row 29, even for a call
    // written as charAt. This works only as long as rows that share a symbol and arity also agree
    // in their kinds.
    for (size_t r = 0; r < table.size(); ++r)
        if (table[r].params.size() == argc && cname == table[r].cname) return static_cast<int>(r);
    return -1;
}

const char* sbTypeName(SBType t) {
    // The cases come from the same list as the enum, so a kind added there gets its name without
    // an edit here, and two kinds with one value would fail to compile as duplicate labels.
    switch (t) {
#define ZELK_SBTYPE(name, value) \
    case SBType::name: return #name;
#include "semantic/stdbuiltins.def"
#undef ZELK_SBTYPE
    }
    return "?";
}

} // namespace zelk
