// describe - prints one signal object's control description as JSON: its channel
// counts, and its boxes and controls in the order the processor describes them, each
// with the path the binding gives it, its range and the metadata declared for it.
//
// Host-free: the object is created on the stand-in host from the same binding the Pd
// library is built from, and its processor describes itself to a surface that passes
// every call on to the binding's own control registry (PdUI), so that every path here
// is the one the object answers to. tools/panels.py turns the output into a panel.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fakepd.h"
#include "pdui.h"
#include "torvik_record.h"

extern "C" void DESCRIBE_SETUP(void);

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

typedef std::vector<std::pair<std::string, std::string>> Metadata;

std::string metadata_json(const Metadata& meta)
{
    std::string out = "{";
    for (std::size_t i = 0; i < meta.size(); ++i)
        out += (i ? ", " : "") + quoted(meta[i].first) + ": " + quoted(meta[i].second);
    return out + "}";
}

// Writes the description as nested JSON while the binding's registry forms the paths.
class Describer : public UI {
public:
    std::string json;

    void addButton(const char* label, float* zone) override
    {
        registry_.addButton(label, zone);
        control("button", label, zone, 0, 0, 1, 1);
    }
    void addToggleButton(const char* label, float* zone) override
    {
        registry_.addToggleButton(label, zone);
        control("toggle", label, zone, 0, 0, 1, 1);
    }
    void addCheckButton(const char* label, float* zone) override
    {
        registry_.addCheckButton(label, zone);
        control("check", label, zone, 0, 0, 1, 1);
    }
    void addVerticalSlider(const char* label, float* zone, float init, float min, float max,
                           float step) override
    {
        registry_.addVerticalSlider(label, zone, init, min, max, step);
        control("vslider", label, zone, init, min, max, step);
    }
    void addHorizontalSlider(const char* label, float* zone, float init, float min, float max,
                             float step) override
    {
        registry_.addHorizontalSlider(label, zone, init, min, max, step);
        control("hslider", label, zone, init, min, max, step);
    }
    void addNumEntry(const char* label, float* zone, float init, float min, float max,
                     float step) override
    {
        registry_.addNumEntry(label, zone, init, min, max, step);
        control("nentry", label, zone, init, min, max, step);
    }
    // The binding keeps no display: it has no path and no value to show.
    void addNumDisplay(const char*, float*, int) override {}
    void addTextDisplay(const char*, float*, const char*[], float, float) override {}
    void addHorizontalBargraph(const char* label, float* zone, float min, float max) override
    {
        registry_.addHorizontalBargraph(label, zone, min, max);
        control("hbargraph", label, zone, 0, min, max, 0);
    }
    void addVerticalBargraph(const char* label, float* zone, float min, float max) override
    {
        registry_.addVerticalBargraph(label, zone, min, max);
        control("vbargraph", label, zone, 0, min, max, 0);
    }

    void openFrameBox(const char* label) override
    {
        registry_.openFrameBox(label);
        box("frame", label);
    }
    void openTabBox(const char* label) override
    {
        registry_.openTabBox(label);
        box("tab", label);
    }
    void openHorizontalBox(const char* label) override
    {
        registry_.openHorizontalBox(label);
        box("hbox", label);
    }
    void openVerticalBox(const char* label) override
    {
        registry_.openVerticalBox(label);
        box("vbox", label);
    }
    void closeBox() override
    {
        registry_.closeBox();
        json += "]}";
        first_ = false;
    }
    void run() override {}

    // Metadata for a control comes before the control; with no zone it belongs to the
    // box that opens next.
    void declare(float* zone, const char* key, const char* value) override
    {
        pending_[zone].push_back({key ? key : "", value ? value : ""});
    }

private:
    PdUI registry_;
    std::map<float*, Metadata> pending_;
    bool first_ = true;

    void separator()
    {
        if (!first_) json += ", ";
        first_ = false;
    }

    Metadata take(float* zone)
    {
        Metadata meta = pending_[zone];
        pending_.erase(zone);
        return meta;
    }

    void box(const char* kind, const char* label)
    {
        separator();
        const std::string path = registry_.current_path ? registry_.current_path : "";
        json += "{\"box\": " + quoted(kind) + ", \"label\": " + quoted(label ? label : "") +
                ", \"path\": " + quoted(path) + ", \"meta\": " + metadata_json(take(nullptr)) +
                ", \"items\": [";
        first_ = true;
    }

    void control(const char* kind, const char* label, float* zone, float init, float min, float max,
                 float step)
    {
        separator();
        const control_element* added = registry_.element_count > 0
                                           ? &registry_.elements[registry_.element_count - 1]
                                           : nullptr;
        json += "{\"control\": " + quoted(kind) + ", \"label\": " + quoted(label ? label : "") +
                ", \"path\": " + quoted(added && added->path ? added->path : "") +
                ", \"init\": " + number(init) + ", \"min\": " + number(min) +
                ", \"max\": " + number(max) + ", \"step\": " + number(step) +
                ", \"meta\": " + metadata_json(take(zone)) + "}";
    }
};

}  // namespace

int main()
{
    fakepd::load(DESCRIBE_SETUP);
    fakepd::Object* object = fakepd::create("");
    t_torvik* x = object ? static_cast<t_torvik*>(fakepd::record(object)) : nullptr;
    if (!x || !x->processor) {
        std::fprintf(stderr, "describe: %s could not be created\n", DESCRIBE_OBJECT);
        return 1;
    }
    Describer describer;
    x->processor->buildUserInterface(&describer);
    std::printf("{\"object\": %s, \"inputs\": %d, \"outputs\": %d, \"items\": [%s]}\n",
                quoted(DESCRIBE_OBJECT).c_str(), x->processor->getNumInputs(),
                x->processor->getNumOutputs(), describer.json.c_str());
    fakepd::destroy(object);
    return 0;
}
