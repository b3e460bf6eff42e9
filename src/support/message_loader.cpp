// Localized message texts: the one catalog table (every key with its
// English, Brazilian Portuguese and Spanish text), the messages-file reader
// and placeholder filling. Takes keys and arguments, gives finished texts.
#include "support/message_loader.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "support/files.h"

namespace zelk {

namespace {

// Column order of the texts below, and the locale names they answer to.
constexpr const char* kLocales[] = {"en", "ptbr", "es"};
// Derived from the array, so a fourth locale name widens every catalog row by itself. A row left
// with too few texts would then hold a null pointer, which the compile-time placeholder check
// cannot read, so the build stops until each text is supplied. The new name also needs its own
// branch in normalizeLocale to become selectable.
constexpr size_t kLocaleCount = sizeof(kLocales) / sizeof(kLocales[0]);

// One message in all its languages. The pointers refer to string literals, so entries and views of
// their keys stay valid for the whole run, which the index below relies on.
struct CatalogEntry {
    const char* key;
    // Indexed by the column that localeColumn returns, so the texts must follow the order of
    // kLocales. Column 0, English, is also the reference the other columns are checked against.
    const char* text[kLocaleCount];
};

// Families in lookup order: frames, parser_, loader_, cli_, sem_. Every text
// keeps the placeholders of its English text.
constexpr CatalogEntry kCatalog[] = {
    {"syntax_error_prefix", {"syntax error", "erro de sintaxe", "error de sintaxis"}},
    {"semantic_error_prefix", {"semantic error", "erro semântico", "error semántico"}},
    {"parser_found", {"found '{0}'", "encontrado '{0}'", "encontrado '{0}'"}},
    {"warning_prefix", {"warning", "aviso", "aviso"}},
    {"parser_expected", {"expected {0}", "esperava {0}", "se esperaba {0}"}},
    {"loader_import_file_not_found",
     {"import file not found: '{0}' (searched in '{1}')",
      "arquivo de import não encontrado: '{0}' (procurado em '{1}')",
      "archivo de importación no encontrado: '{0}' (buscado en '{1}')"}},
    {"loader_module_not_found",
     {"module '{0}' not found (searched in{1})", "módulo '{0}' não encontrado (procurado em{1})",
      "módulo '{0}' no encontrado (buscado en{1})"}},
    {"loader_cyclic_import",
     {"cyclic import involving '{0}'", "import cíclico envolvendo '{0}'",
      "importación cíclica que involucra a '{0}'"}},
    {"loader_imported_file_no_module",
     {"imported file '{0}' does not declare `module Name;`",
      "arquivo importado '{0}' não declara `module Nome;`",
      "el archivo importado '{0}' no declara `module Nombre;`"}},
    {"loader_module_duplicate_files",
     {"module '{0}' declared in two files ('{1}' and '{2}')",
      "módulo '{0}' declarado em dois arquivos ('{1}' e '{2}')",
      "módulo '{0}' declarado en dos archivos ('{1}' y '{2}')"}},
    {"loader_package_entry_outside",
     {"package '{0}': entry '{1}' lies outside the package directory '{2}'",
      "pacote '{0}': a entrada '{1}' fica fora do diretório do pacote '{2}'",
      "paquete '{0}': la entrada '{1}' queda fuera del directorio del paquete '{2}'"}},
    {"cli_assembly_generated",
     {"assembly generated at '{0}'", "assembly gerado em '{0}'", "ensamblador generado en '{0}'"}},
    {"cli_exe_generated",
     {"executable generated at '{0}'", "executável gerado em '{0}'", "ejecutable generado en '{0}'"}},
    {"cli_executing", {"executing '{0}'...", "executando '{0}'...", "ejecutando '{0}'..."}},
    {"cli_link_failed",
     {"failed to assemble/link (gcc returned {0})", "falha ao montar/linkar (gcc retornou {0})",
      "error al ensamblar/enlazar (gcc devolvió {0})"}},
    {"cli_no_entry_point",
     {"no entry point 'Main' found (the file appears to be a library/module, not a program)",
      "nenhum ponto de entrada 'Main' encontrado (o arquivo parece ser uma biblioteca/módulo e "
      "não um programa)",
      "ningún punto de entrada 'Main' encontrado (el archivo parece ser una biblioteca/módulo y "
      "no un programa)"}},
    {"cli_fetch_failed", {"fetch failed: {0}", "fetch falhou: {0}", "fetch falló: {0}"}},
    {"cli_fetch_ok", {"fetch OK: {0} (v{1})", "fetch OK: {0} (v{1})", "fetch OK: {0} (v{1})"}},
    {"cli_install_failed", {"install failed: {0}", "install falhou: {0}", "install falló: {0}"}},
    {"cli_install_ok",
     {"install OK: {0} packages in package.lock", "install OK: {0} pacotes em package.lock",
      "install OK: {0} paquetes en package.lock"}},
    {"cli_lockfile_fail",
     {"could not write package.lock", "não foi possível escrever package.lock",
      "no se pudo escribir package.lock"}},
    {"cli_cannot_read_file",
     {"could not read file '{0}'", "não foi possível ler o arquivo '{0}'",
      "no se pudo leer el archivo '{0}'"}},
    {"cli_cannot_write_file",
     {"could not write '{0}'", "não foi possível escrever '{0}'", "no se pudo escribir '{0}'"}},
    {"cli_cannot_write_stdout",
     {"could not write standard output", "não foi possível escrever na saída padrão",
      "no se pudo escribir en la salida estándar"}},
    {"cli_no_sources",
     {"no sources to compile", "sem fontes para compilar", "no hay fuentes para compilar"}},
    {"cli_dep_not_found",
     {"dependency not found: '{0}'", "dependência não encontrada: '{0}'",
      "dependencia no encontrada: '{0}'"}},
    {"cli_published",
     {"published {0} v{1} at '{2}'", "publicado {0} v{1} em '{2}'", "publicado {0} v{1} en '{2}'"}},
    {"cli_publish_failed", {"publish failed: {0}", "publish falhou: {0}", "publish falló: {0}"}},
    {"cli_package_info", {"package {0} v{1}", "pacote {0} v{1}", "paquete {0} v{1}"}},
    {"cli_llvm_ir_generated",
     {"LLVM IR generated at '{0}'", "LLVM IR gerado em '{0}'", "LLVM IR generado en '{0}'"}},
    {"cli_llvm_obj_generated",
     {"object file generated via LLVM API at '{0}' (-O{1})",
      "arquivo objeto gerado via API LLVM em '{0}' (-O{1})",
      "archivo objeto generado vía API LLVM en '{0}' (-O{1})"}},
    {"cli_debug_wasm",
     {"--debug is not supported for WebAssembly targets", "--debug não é suportado para alvos WebAssembly",
      "--debug no es compatible con destinos WebAssembly"}},
    {"cli_wasm_generated",
     {"WASM module generated at '{0}' (-O{1})", "módulo WASM gerado em '{0}' (-O{1})",
      "módulo WASM generado en '{0}' (-O{1})"}},
    {"cli_wasm_link_failed",
     {"failed to link WASM (wasm-ld returned {0})", "falha ao linkar WASM (wasm-ld retornou {0})",
      "error al enlazar WASM (wasm-ld devolvió {0})"}},
    {"cli_fetch_requires_arg",
     {"fetch requires <package>[@<version>]", "fetch exige <pacote>[@<versão>]",
      "fetch requiere <paquete>[@<versión>]"}},
    {"cli_out_requires_dir",
     {"--out requires a directory", "--out exige um diretório", "--out requiere un directorio"}},
    {"cli_precompile_runtime_failed",
     {"warning: failed to precompile {0}; linking directly with runtime.c",
      "aviso: falha ao pré-compilar {0}; linkando diretamente com runtime.c",
      "aviso: error al precompilar {0}; enlazando directamente con runtime.c"}},
    {"cli_empty_or_unreadable_source",
     {"empty or unreadable source: {0}", "fonte vazia ou ilegível: {0}",
      "fuente vacía o ilegible: {0}"}},
    {"cli_assemble_failed",
     {"failed to assemble {0}", "falha ao montar {0}", "error al ensamblar {0}"}},
    {"cli_task_bad_name",
     {"task '{0}': not a valid directory name", "tarefa '{0}': não é um nome de diretório válido",
      "tarea '{0}': no es un nombre de directorio válido"}},
    {"cli_task_object_clash",
     {"task '{0}': '{1}' and '{2}' would both build '{3}'",
      "tarefa '{0}': '{1}' e '{2}' gerariam ambos '{3}'",
      "tarea '{0}': '{1}' y '{2}' generarían ambos '{3}'"}},
    {"cli_task_must_be_object",
     {"task '{0}' must be an object", "tarefa '{0}' deve ser um objeto",
      "la tarea '{0}' debe ser un objeto"}},
    {"cli_task_sources_non_empty",
     {"task '{0}': 'sources' must be a non-empty array",
      "tarefa '{0}': 'sources' deve ser um array não vazio",
      "tarea '{0}': 'sources' debe ser un array no vacío"}},
    {"cli_project_sources_non_empty",
     {"project: 'sources' must be a non-empty array", "projeto: 'sources' deve ser um array não vazio",
      "proyecto: 'sources' debe ser un array no vacío"}},
    {"cli_task_depends_missing",
     {"task '{0}' depends on '{1}' (not found)", "tarefa '{0}' depende de '{1}' (não encontrada)",
      "la tarea '{0}' depende de '{1}' (no encontrada)"}},
    {"cli_task_not_found",
     {"task '{0}' not found", "tarefa '{0}' não encontrada", "tarea '{0}' no encontrada"}},
    {"cli_cyclic_dependencies",
     {"cyclic dependencies between tasks", "dependências cíclicas entre tarefas",
      "dependencias cíclicas entre tareas"}},
    {"cli_no_objects_to_link",
     {"no objects to link", "nenhum objeto para linkar", "no hay objetos para enlazar"}},
    {"cli_linker_returned_code",
     {"linker returned {0}", "linker retornou {0}", "el enlazador devolvió {0}"}},
    {"cli_cannot_read_project",
     {"could not read project '{0}'", "não foi possível ler o projeto '{0}'",
      "no se pudo leer el proyecto '{0}'"}},
    {"cli_project_invalid_json",
     {"project invalid JSON: {0}", "projeto com JSON inválido: {0}",
      "proyecto con JSON inválido: {0}"}},
    {"cli_project_must_be_object",
     {"project must be a JSON object", "o projeto deve ser um objeto JSON",
      "el proyecto debe ser un objeto JSON"}},
    {"cli_project_no_tasks",
     {"project: no tasks found", "projeto: nenhuma tarefa encontrada",
      "proyecto: no se encontraron tareas"}},
    {"cli_project_source_not_found",
     {"project: source not found '{0}'", "projeto: fonte não encontrada '{0}'",
      "proyecto: fuente no encontrada '{0}'"}},
    {"cli_project_no_objects_generated",
     {"project: no object files generated (missing Main?)",
      "projeto: nenhum arquivo objeto gerado (falta Main?)",
      "proyecto: no se generaron archivos objeto (¿falta Main?)"}},
    {"cli_task_up_to_date",
     {"task '{0}' is up to date (output is newer)",
      "tarefa '{0}' está atualizada (a saída é mais recente)",
      "la tarea '{0}' está actualizada (la salida es más reciente)"}},
    {"cli_project_up_to_date",
     {"project '{0}' is up to date ({1} is newer than sources)",
      "projeto '{0}' está atualizado ({1} é mais recente que as fontes)",
      "el proyecto '{0}' está actualizado ({1} es más reciente que las fuentes)"}},
    {"cli_task_skipped",
     {"task '{0}' skipped (when: {1})", "tarefa '{0}' ignorada (when: {1})",
      "tarea '{0}' omitida (when: {1})"}},
    {"cli_task_error", {"task '{0}': {1}", "tarefa '{0}': {1}", "tarea '{0}': {1}"}},
    {"cli_task_failed",
     {"task '{0}' failed (rc={1})", "tarefa '{0}' falhou (rc={1})", "la tarea '{0}' falló (rc={1})"}},
    {"cli_task_ok",
     {"task '{0}' OK ({1} objs)", "tarefa '{0}' OK ({1} objs)", "tarea '{0}' OK ({1} objs)"}},
    {"cli_project_link_error",
     {"link '{0}' -> '{1}': {2}", "link '{0}' -> '{1}': {2}", "enlace '{0}' -> '{1}': {2}"}},
    {"cli_project_built",
     {"project '{0}' -> '{1}' ({2} objects, {3} tasks, jobs={4})",
      "projeto '{0}' -> '{1}' ({2} objetos, {3} tarefas, jobs={4})",
      "proyecto '{0}' -> '{1}' ({2} objetos, {3} tareas, jobs={4})"}},
    {"cli_out_of_memory",
     {"out of memory compiling '{0}' (the program is too large for this machine)",
      "memória insuficiente ao compilar '{0}' (o programa é grande demais para esta máquina)",
      "memoria insuficiente al compilar '{0}' (el programa es demasiado grande para esta máquina)"}},
    {"cli_interrupted",
     {"interrupted by {0}; the files this build had begun were removed",
      "interrompido por {0}; os arquivos que esta compilação começara foram removidos",
      "interrumpido por {0}; se eliminaron los archivos que esta compilación había empezado"}},
    {"cli_runtime_not_found",
     {"runtime library not found: no src/runtime/main.c or runtime/main.c under {0}; set ZELK_HOME to "
      "the directory that holds one",
      "biblioteca de runtime não encontrada: nenhum src/runtime/main.c ou runtime/main.c em {0}; defina "
      "ZELK_HOME com o diretório que contém um deles",
      "biblioteca de runtime no encontrada: ningún src/runtime/main.c o runtime/main.c en {0}; defina "
      "ZELK_HOME con el directorio que contiene uno de ellos"}},
    {"cli_not_a_source_file",
     {"'{0}' is not a readable source file (a directory or a device)",
      "'{0}' não é um arquivo fonte legível (é um diretório ou um dispositivo)",
      "'{0}' no es un archivo fuente legible (es un directorio o un dispositivo)"}},
    {"cli_unknown_backend",
     {"unknown back end '{0}' (valid: x64, llvm, ir, auto)",
      "back end desconhecido '{0}' (válidos: x64, llvm, ir, auto)",
      "back end desconocido '{0}' (válidos: x64, llvm, ir, auto)"}},
    {"cli_not_available",
     {"{0} is not available in this build", "{0} não está disponível nesta versão do compilador",
      "{0} no está disponible en esta versión del compilador"}},
    {"cli_construct_runtime_global_init",
     {"global initialisers computed at run time", "inicializadores de globais calculados em tempo de execução",
      "inicializadores de globales calculados en tiempo de ejecución"}},
    {"cli_construct_large_threadlocals",
     {"threadlocal globals of more than 2 GiB", "globais threadlocal de mais de 2 GiB",
      "globales threadlocal de más de 2 GiB"}},
    {"cli_construct_wide_integer_x64",
     {"{0} on the x64 back end (--backend llvm builds integers wider than 64 bits)",
      "{0} no back end x64 (--backend llvm compila inteiros de mais de 64 bits)",
      "{0} en el back end x64 (--backend llvm compila enteros de más de 64 bits)"}},
    {"cli_internal_error", {"internal error: {0}", "erro interno: {0}", "error interno: {0}"}},
    {"cli_output_named_after_source",
     {"cannot name the executable after '{0}'; name it with -o",
      "não é possível nomear o executável a partir de '{0}'; nomeie-o com -o",
      "no se puede nombrar el ejecutable a partir de '{0}'; nómbrelo con -o"}},
    {"cli_output_is_source",
     {"output '{0}' is the source file '{1}'; name another with -o",
      "a saída '{0}' é o arquivo fonte '{1}'; nomeie outra com -o",
      "la salida '{0}' es el archivo fuente '{1}'; nombre otra con -o"}},
    {"cli_project_output_is_source",
     {"project output '{0}' is the file '{1}'; name another \"output\"",
      "a saída do projeto '{0}' é o arquivo '{1}'; nomeie outro \"output\"",
      "la salida del proyecto '{0}' es el archivo '{1}'; nombre otro \"output\""}},
    {"cli_dependency_moved",
     {"dependency '{0}' in {1} is at commit {2}, package.lock pins {3}; run install",
      "a dependência '{0}' em {1} está no commit {2}, package.lock fixa {3}; execute install",
      "la dependencia '{0}' en {1} está en el commit {2}, package.lock fija {3}; ejecute install"}},
    {"cli_dependency_source_outside",
     {"source outside the package in {0}: {1}", "fonte fora do pacote em {0}: {1}",
      "fuente fuera del paquete en {0}: {1}"}},
    {"sem_native_library_refused",
     {"native library name '{0}' refused: only letters, digits and '_', '.', '+', '-' may name a library",
      "nome de biblioteca nativa '{0}' recusado: só letras, dígitos e '_', '.', '+', '-' podem nomear uma biblioteca",
      "nombre de biblioteca nativa '{0}' rechazado: solo letras, dígitos y '_', '.', '+', '-' pueden nombrar una "
      "biblioteca"}},
};
// The 58 keys of the original catalog, plus loader_package_entry_outside,
// cli_out_of_memory, the project builder's refusals of task names and
// clashing objects, cli_debug_wasm, cli_runtime_not_found,
// cli_not_a_source_file, cli_interrupted, cli_cannot_write_stdout, the
// driver's refusals of back ends, constructs, outputs and dependencies,
// its internal-error frame, and the analyser's refusal of a native library
// name.
static_assert(sizeof(kCatalog) / sizeof(kCatalog[0]) == 79, "the catalog holds 79 keys");

// Which of "{0}" .. "{9}" a text contains, as bits.
constexpr unsigned placeholderMask(const char* text) {
    // Bit n stands for "{n}", so "{1} ... {0}" and "{0} ... {1}" both give binary 11, that is 3.
    // Order and repetition leave no trace, which lets a translation rearrange or repeat its
    // placeholders.
    unsigned mask = 0;
    // The three tests stop the scan once fewer than three characters remain, so p[2] never reads
    // past the terminator; a text of length 0, 1 or 2 gives mask 0. A two-digit form such as
    // "{10}" sets no bit, because its third character is a digit and not the brace.
    for (const char* p = text; p[0] && p[1] && p[2]; ++p)
        if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}') mask |= 1u << (p[1] - '0');
    return mask;
}

// Runs during compilation over every row of the table. It covers the built-in texts only; texts
// read from a messages file are not compared with anything.
constexpr bool translationsKeepPlaceholders() {
    for (const CatalogEntry& e : kCatalog)
        for (const char* text : e.text)
            if (placeholderMask(text) != placeholderMask(e.text[0])) return false;
    return true;
}
// Without this, a translation that dropped "{1}" would still compile and would silently lose that
// argument when the message is filled in.
static_assert(translationsKeepPlaceholders(), "a translation lost or gained a placeholder");

// Built once, on first lookup (thread-safe), and then only read.
const std::map<std::string_view, const CatalogEntry*, std::less<>>& catalogIndex() {
    // The lambda fills a local map and hands it over as the finished static, so callers can only
    // ever see the complete index.
    static const auto index = [] {
        std::map<std::string_view, const CatalogEntry*, std::less<>> m;
        // The map stores views and pointers into kCatalog and copies no text. emplace keeps the
        // entry already present, so if a key were listed twice the earlier row would win.
        for (const CatalogEntry& e : kCatalog) m.emplace(e.key, &e);
        return m;
    }();
    return index;
}

// Expects a name as normalizeLocale produces it: "ptbr" gives 1 and "es" gives 2. The comparison
// is exact, so "pt_BR" would match nothing and fall to column 0.
size_t localeColumn(const std::string& locale) {
    for (size_t i = 0; i < kLocaleCount; ++i)
        if (locale == kLocales[i]) return i;
    // An unknown name answers with the English column, so the result is always a valid index into
    // CatalogEntry::text.
    return 0;
}

// "pt" anywhere selects Portuguese, else "es" anywhere Spanish, else English.
std::string normalizeLocale(const std::string& text) {
    std::string lower = text;
    // Lowers ASCII letters by hand, so the outcome does not depend on the C locale in force; other
    // bytes pass unchanged. "pt_BR.UTF-8" becomes "pt_br.utf-8" and is then recognised by its
    // "pt".
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Tested before "es", so a text containing both selects Portuguese. The three possible results
    // are stable under a second call: "ptbr" contains "pt", "es" contains itself and "en" contains
    // neither, which is why loadLocaleMessages can normalise an already normalised name.
    if (lower.find("pt") != std::string::npos) return "ptbr";
    if (lower.find("es") != std::string::npos) return "es";
    return "en";
}

// --- Finding and reading the messages file -------------------------------

// The whole file as bytes; nothing when it is no readable regular file.
std::optional<std::string> readBytes(const std::string& path) {
    std::string data;
    // The existence test comes first and short-circuits, so no read is attempted for a path that
    // fails it. Both kinds of failure look the same to the caller, which simply tries its next
    // candidate.
    if (!fileExists(path) || !readWholeFile(path, data)) return std::nullopt;
    return data;
}

// The file at `path` itself, else the first candidate beside the executable.
std::optional<std::string> findMessagesFile(const std::string& path) {
    // The path as given wins over every candidate, so for a relative path a file under the working
    // directory hides the one installed with the executable.
    if (auto data = readBytes(path)) return data;
    std::string exeDir = executableDir();
    // With an empty directory the candidates below would become paths from the file system root,
    // such as "/messages/en.json", so the search ends here instead.
    if (exeDir.empty()) return std::nullopt;
    // Accepts both separators. "messages/en.json" gives the base "en.json", while a path without a
    // separator is its own base.
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The order is the priority. The first five keep the directories of the requested path; the
    // rest keep only its file name and look in fixed messages directories, so a path with other
    // leading directories can still be matched by name.
    const std::string candidates[] = {
        exeDir + "/" + path,
        exeDir + "/../" + path,
        exeDir + "/src/" + path,
        exeDir + "/../src/" + path,
        exeDir + "/../../src/" + path,
        exeDir + "/messages/" + base,
        exeDir + "/src/messages/" + base,
        exeDir + "/../messages/" + base,
        exeDir + "/../src/messages/" + base,
        exeDir + "/../../compiler/src/messages/" + base,
        exeDir + "/../compiler/src/messages/" + base,
        exeDir + "/../share/dedez/messages/" + base,
    };
    // The first candidate that can be read ends the search, whatever it contains. If its content
    // turns out not to be an object, load fails and does not come back for a later candidate.
    for (const std::string& c : candidates)
        if (auto data = readBytes(c)) return data;
    return std::nullopt;
}

// A file written with CR LF line ends reads exactly like one written with LF.
std::string dropCarriageReturns(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Only a CR directly followed by LF is dropped; a lone CR, or one that ends the data, stays.
    // This matters inside quoted strings too, since extractString accepts raw line breaks there:
    // "a", CR, LF, "b" is stored as "a", LF, "b".
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
    return out;
}

// Compares against four fixed characters and so needs no character classification from the C
// library, whose answers can vary with the locale and which needs care with negative char values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Advances the caller's position in place and may leave it equal to text.size(), so callers must
// test the bound again before reading text[pos].
void skipBlanks(const std::string& text, size_t& pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
}

// One double-quoted string at `pos`, escapes decoded; nothing (with `pos` on
// the offending character) when no string starts there. An unterminated
// string yields what was read, with `pos` at the end.
std::optional<std::string> extractString(const std::string& text, size_t& pos) {
    skipBlanks(text, pos);
    // Nothing has been consumed here except blanks, so the caller can treat the missing string as
    // the end of the usable input.
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    ++pos;
    std::string out;
    while (pos < text.size() && text[pos] != '"') {
        char c = text[pos++];
        // A backslash that is the very last character has nothing to escape and is kept as an
        // ordinary character; the second test also guards the read of text[pos] that follows.
        if (c != '\\' || pos >= text.size()) {
            out += c;
            continue;
        }
        // Consuming the escaped character here keeps an escaped quote from reaching the loop
        // condition, where it would end the string early.
        char e = text[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e; break; // a quote, a backslash, any other: itself
        }
    }
    // At the end of the text there is no quote to skip, and stepping on would leave pos beyond
    // text.size().
    if (pos < text.size()) ++pos; // the closing quote
    return out;
}

// Lenient flat object of string members; colons and commas may be missing.
// A member that is not a pair of strings ends the reading, keeping what was
// read before it.
bool readMessages(const std::string& text, std::map<std::string, std::string>& out) {
    // Returns false only when the first non-blank character is not an opening brace. Any later
    // irregularity still returns true, so true means that an object was begun, not that all of it
    // was understood. Text after the closing brace is ignored.
    size_t pos = 0;
    skipBlanks(text, pos);
    if (pos >= text.size() || text[pos] != '{') return false;
    ++pos;
    for (;;) {
        while (pos < text.size() && (isBlank(text[pos]) || text[pos] == ',')) ++pos;
        // Running out of text counts like a closing brace, so a file cut off after a complete
        // member still delivers its members. The loop must end, because each further round
        // consumes at least one opening quote or returns.
        if (pos >= text.size() || text[pos] == '}') return true;
        std::optional<std::string> key = extractString(text, pos);
        if (!key) return true;
        skipBlanks(text, pos);
        if (pos < text.size() && text[pos] == ':') ++pos;
        std::optional<std::string> value = extractString(text, pos);
        // A key without a string value is dropped. For {"a": "x", "n": 5, "b": "y"} the reading
        // stops at the 5 with only "a" stored; "b" is never reached.
        if (!value) return true;
        // Assignment, not insertion: a repeated key takes its last text, and an entry that was in
        // the map before this call is replaced.
        out[*key] = std::move(*value);
    }
}

// "{" + n in decimal + "}", formatted without any locale.
std::string placeholderToken(size_t n) {
    // The longest token for a 64-bit index is 22 characters: two braces and 20 digits. The limit
    // passed to to_chars leaves the last byte of the buffer free, so the closing brace always has
    // room.
    char buf[24];
    buf[0] = '{';
    char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, n).ptr; // 20 digits fit
    *end++ = '}';
    // to_chars writes no terminating zero, so the string is built from the two ends of the range
    // and not from buf alone.
    return std::string(buf, end);
}

} // namespace

// The result of load is ignored on purpose of the fallback: with no file found the map stays empty
// and get answers from the built-in catalog.
MessageLoader::MessageLoader() : locale("en") { load("messages/en.json"); }

// Adds to the texts already loaded and does not clear them, so loading several files layers them
// with the later one winning key by key. False means that no file was found or that it does not
// begin with a brace; the map is then unchanged.
bool MessageLoader::load(const std::string& path) {
    std::optional<std::string> bytes = findMessagesFile(path);
    if (!bytes) return false;
    return readMessages(dropCarriageReturns(*bytes), messages);
}

// Layers the English file over whatever is loaded and leaves the locale alone, so keys found in no
// file still come from the catalog column of the current locale.
bool MessageLoader::loadDefault() { return load("messages/en.json"); }

// Unlike setLocale, this keeps the entries already loaded; texts missing from the locale's file
// therefore stay as an earlier load left them.
bool MessageLoader::loadLocaleMessages() {
    return load("messages/" + normalizeLocale(locale) + ".json");
}

// Accepts loose names: "pt_BR" stores "ptbr" and reads messages/ptbr.json. The stored name must be
// the normalised one, because localeColumn compares it exactly.
void MessageLoader::setLocale(const std::string& text) {
    locale = normalizeLocale(text);
    // Cleared before loading, or keys absent from the new file would keep the text of the previous
    // language. If the new file is missing, the map stays empty and the catalog supplies the new
    // language.
    messages.clear();
    load("messages/" + locale + ".json");
}

// Gives the normalised name, so after setLocale("pt_BR") the answer is "ptbr" and not the text
// passed in.
std::string MessageLoader::getLocale() const { return locale; }

std::string MessageLoader::get(const std::string& key) const {
    // A loaded text takes precedence over the built-in one, even when it is empty. This lets a
    // messages file override single keys while the rest come from the catalog.
    if (auto it = messages.find(key); it != messages.end()) return it->second;
    const auto& index = catalogIndex();
    auto entry = index.find(std::string_view(key));
    // An unknown key is returned as its own text, so a lookup never fails and a mistyped key shows
    // up in the output.
    if (entry == index.end()) return key;
    return entry->second->text[localeColumn(locale)];
}

// The lookup comes first and the filling second, so loaded texts, catalog texts and unknown keys
// returned as themselves all have their placeholders replaced in the same way.
std::string MessageLoader::get(const std::string& key,
                               const std::vector<std::string>& args) const {
    return substituteParams(get(key), args);
}

// Each index in turn replaces every "{j}" of the text so far; inserted text
// is not searched again within its own pass, but later passes see it.
std::string MessageLoader::substituteParams(const std::string& text,
                                            const std::vector<std::string>& args) const {
    std::string result = text;
    // The arguments decide which tokens are looked for: "{2}" stays in the text when only two
    // arguments are given, and an argument without a placeholder changes nothing. Order matters
    // too: with "{0} {1}" and the arguments "{1}" and "x", the first pass gives "{1} {1}" and the
    // second "x x".
    for (size_t j = 0; j < args.size(); ++j) {
        const std::string token = placeholderToken(j);
        std::string next;
        size_t from = 0;
        // Each match copies the stretch before it and then the argument. For "found '{0}'" with
        // "x", the token is at 7, so seven characters and "x" are appended and from becomes 10;
        // the tail after the loop adds the last quote, giving "found 'x'".
        for (size_t at; (at = result.find(token, from)) != std::string::npos;
             from = at + token.size()) {
            next.append(result, from, at - from);
            next += args[j];
        }
        // A match moves from past a token of at least three characters, even one at position 0, so
        // zero can only mean that nothing matched. The text is then kept without rebuilding it.
        if (from == 0) continue; // no occurrence
        next.append(result, from, std::string::npos);
        result = std::move(next);
    }
    return result;
}

// The one loader shared through this function. It is built on the first call, which also tries to
// read the English file, and a setLocale through the returned reference changes the texts that
// every later caller gets. Inside MessageLoader the plain name messages means the member map, not
// this function.
MessageLoader& messages() {
    static MessageLoader instance;
    return instance;
}

} // namespace zelk
