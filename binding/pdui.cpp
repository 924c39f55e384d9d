/*
 * Turns a processor's nested box and control calls into one flat array. Opening a box appends its
 * mangled label to current_path and closing one cuts it off again, so a control added in between
 * carries that prefix before its own label. The control calls differ only in the kind and the
 * defaults they pass to add. When memory runs out, a control is left out and the caller is not
 * told.
 */
#include "pdui.h"

#include <cstring>

#include "alloc.h"

namespace {

// isalnum in the C locale, for a byte seen as an unsigned character.
bool is_letter_or_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char* copy_string(const char* text)
{
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(torvik_alloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// a + separator + b, where separator may be empty.
char* join(const char* a, const char* separator, const char* b)
{
    const std::size_t la = std::strlen(a), ls = std::strlen(separator), lb = std::strlen(b);
    char* joined = static_cast<char*>(torvik_alloc(la + ls + lb + 1));
    if (!joined) return nullptr;
    std::memcpy(joined, a, la);
    std::memcpy(joined + la, separator, ls);
    std::memcpy(joined + la + ls, b, lb + 1);
    return joined;
}

}  // namespace

char* mangle(const char* label)
{
    if (!label) return copy_string("");
    // The label's own length is enough, since each "-" stands for at least one dropped byte.
    char* out = static_cast<char*>(torvik_alloc(std::strlen(label) + 1));
    if (!out) return nullptr;
    std::size_t n = 0;
    bool pending_separator = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(label); *p; ++p) {
        if (is_letter_or_digit(*p)) {
            // Written only once the next kept character is known: "Cut-off (Hz)" gives
            // "Cut-off-Hz", and the closing bracket leaves nothing behind.
            if (pending_separator) out[n++] = '-';
            pending_separator = false;
            out[n++] = static_cast<char>(*p);
        } else if (n > 0) {
            pending_separator = true;  // dropped unless a letter or digit follows
        }
    }
    out[n] = '\0';
    return out;
}

char* normpath(const char* path)
{
    // Two extra bytes: the leading "/" and the terminator. That "/" also means out[n - 1] exists
    // from the first pass on, so "/a//b" becomes "/a/b".
    char* out = static_cast<char*>(torvik_alloc(std::strlen(path) + 2));
    if (!out) return nullptr;
    std::size_t n = 0;
    out[n++] = '/';
    for (const char* p = path; *p; ++p)
        if (*p != '/' || out[n - 1] != '/') out[n++] = *p;
    out[n] = '\0';
    return out;
}

char* pathcat(const char* a, const char* b)
{
    if (!*a) return normpath(b);
    if (!*b) return normpath(a);
    char* joined = join(a, "/", b);
    if (!joined) return nullptr;
    char* result = normpath(joined);
    torvik_release(joined);
    return result;
}

bool path_matches(const char* s, const char* path)
{
    const std::size_t m = std::strlen(s), n = std::strlen(path);
    if (n == 0 || m == 0) return true;
    if (s[0] == '/') return std::strcmp(s, path) == 0;
    // The tail must start at a component boundary. For "osc/gain" (8) in "/synth/osc/gain" (15),
    // path[6] is "/" and the tails are equal; for "sc/gain", path[7] is "o", so it does not match.
    if (n > m && path[n - m - 1] == '/') return std::strcmp(path + (n - m), s) == 0;
    return std::strcmp(s, path + 1) == 0;
}

// Even the empty path is allocated, because closeBox writes into it and openBox releases it. It is
// null if that allocation fails, which the other methods read as empty.
PdUI::PdUI() : element_count(0), elements(nullptr), current_path(copy_string("")) {}

PdUI::PdUI(const char* name)
    : element_count(0), elements(nullptr), current_path(copy_string(name ? name : ""))
{
}

PdUI::~PdUI()
{
    for (int32_t i = 0; i < element_count; ++i) torvik_release(elements[i].path);
    torvik_release(elements);
    torvik_release(current_path);
}

void PdUI::openBox(const char* label)
{
    char* component = mangle(label);
    if (!component) return;
    const char* base = current_path ? current_path : "";
    // A label without letters or digits still adds its "/": "synth" becomes "synth/", which
    // closeBox cuts back to "synth". The doubled "/" this gives a control's path is folded by
    // pathcat.
    char* extended = join(base, *base ? "/" : "", component);
    torvik_release(component);
    if (!extended) return;
    torvik_release(current_path);
    current_path = extended;
}

void PdUI::closeBox()
{
    if (!current_path) return;
    char* slash = std::strrchr(current_path, '/');
    if (slash)
        *slash = '\0';
    else
        current_path[0] = '\0';
}

void PdUI::add(int32_t kind, const char* label, float* zone, float init, float min, float max,
               float step)
{
    // The result goes to a separate pointer because a failed realloc leaves the old array valid
    // and still owned here. If a later step fails, element_count is unchanged, so the extra slot
    // is simply not used and the next call asks for the same size again.
    void* grown = torvik_realloc(elements, sizeof(control_element) * (element_count + 1));
    if (!grown) return;
    elements = static_cast<control_element*>(grown);

    char* component = mangle(label);
    if (!component) return;
    char* path = pathcat(current_path ? current_path : "", component);
    torvik_release(component);
    if (!path) return;

    control_element& e = elements[element_count];
    e.kind = kind;
    e.path = path;
    e.zone = zone;
    e.init = init;
    e.min = min;
    e.max = max;
    e.step = step;
    ++element_count;
}

void PdUI::addButton(const char* label, float* zone) { add(kButton, label, zone, 0, 0, 1, 1); }

void PdUI::addToggleButton(const char* label, float* zone)
{
    add(kToggleButton, label, zone, 0, 0, 1, 1);
}

void PdUI::addCheckButton(const char* label, float* zone)
{
    add(kCheckButton, label, zone, 0, 0, 1, 1);
}

void PdUI::addVerticalSlider(const char* label, float* zone, float init, float min, float max,
                             float step)
{
    add(kVerticalSlider, label, zone, init, min, max, step);
}

void PdUI::addHorizontalSlider(const char* label, float* zone, float init, float min, float max,
                               float step)
{
    add(kHorizontalSlider, label, zone, init, min, max, step);
}

void PdUI::addNumEntry(const char* label, float* zone, float init, float min, float max, float step)
{
    add(kNumEntry, label, zone, init, min, max, step);
}

void PdUI::addHorizontalBargraph(const char* label, float* zone, float min, float max)
{
    // A bargraph call brings no initial value or step, so both are stored as 0.
    add(kHorizontalBargraph, label, zone, 0, min, max, 0);
}

void PdUI::addVerticalBargraph(const char* label, float* zone, float min, float max)
{
    add(kVerticalBargraph, label, zone, 0, min, max, 0);
}
