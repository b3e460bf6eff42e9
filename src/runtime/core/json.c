/* JSON as plain text: copies, a member's value found by its key's text, and
 * a member appended before the closing brace. No document model. */
#include "../runtime.h"

/* Works on the characters alone and returns new strings, leaving its input unaltered. Parsing and
   stringifying are the same copy, with no check of the syntax. Lookup takes the first place where
   the key's text occurs and the next colon after it, while setting adds at the end without
   searching. */
static char* json_copy(const char* s, size_t n) {
    char* out = zelk_str_alloc(n + 1);
    memcpy(out, s, n);
    return out;
}

ZELK_API char* zelk_json_parse(const char* text) {
    text = zelk_nz(text);
    return json_copy(text, strlen(text));
}

ZELK_API char* zelk_json_stringify(const char* text) { return zelk_json_parse(text); }

static bool json_value_end(char c) {
    return c == 0 || c == '}' || c == '"' || c == '\n' || c == ',';
}

ZELK_API char* zelk_json_get(const char* json, const char* key) {
    json = zelk_nz(json);
    if (!key || !*key) return json_copy(json, strlen(json));
    const char* at = strstr(json, key);
    const char* colon = at ? strchr(at + strlen(key), ':') : NULL;
    if (!colon) return json_copy("", 0);
    const char* v = colon + 1;
    while (*v == '\t' || *v == ' ' || *v == '"') v++;
    if (*v == ',' || *v == 0) return json_copy("", 0);
    /* For key n in {"n": 12 } the scan runs from 1 to the brace, then the trailing blank is
       dropped, giving 12. */
    const char* end = v;
    while (!json_value_end(*end)) end++;
    while (end > v && (end[-1] == '\t' || end[-1] == ' ' || end[-1] == '"')) end--;
    return json_copy(v, (size_t)(end - v));
}

ZELK_API char* zelk_json_set(const char* json, const char* key, const char* value) {
    json = json ? json : "{}";
    key = zelk_nz(key);
    /* The value is inserted as it stands, so a string must arrive with its quotes. */
    value = value ? value : "\"\"";
    size_t keep = strlen(json);
    bool empty = strcmp(json, "{}") == 0;
    if (!empty)
        while (keep && (json[keep - 1] == '}' || json[keep - 1] == ' ' || json[keep - 1] == '\n')) keep--;
    size_t n = (empty ? 1 : keep) + strlen(key) + strlen(value) + 8;
    char* out = zelk_str_alloc(n);
    if (empty) snprintf(out, n, "{\"%s\":%s}", key, value);
    else snprintf(out, n, "%.*s,\"%s\":%s}", (int)keep, json, key, value);
    return out;
}
