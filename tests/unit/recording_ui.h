// A control surface that records every call a processor makes while it describes
// its controls, with the box path of each control, for host-free tests.
#pragma once
#include <string>
#include <vector>

#include "dsp.h"

// Turns a processor's description of its controls into plain data that a test can inspect
// afterwards. Box calls keep a stack of open labels, and a control is stored with the path that
// stack gives at that moment. Every call except run also adds a line to one ordered log, so both
// content and sequence can be checked.
struct RecordedControl {
    std::string kind;   // "button", "hslider", "vslider", "nentry", ...
    std::string boxes;  // labels of the enclosing boxes, outer first, joined by "/"
    std::string label;
    // Points at the processor's own variable, so writing through it moves the control; it is valid
    // only while the processor lives.
    float* zone;
    float init, min, max, step;
};

struct RecordedDeclare {
    float* zone;
    std::string key, value;
};

class RecordingUI : public UI {
public:
    std::vector<RecordedControl> controls;
    std::vector<RecordedDeclare> declares;
    std::vector<std::string> calls;  // every call in order, as "kind:label"
    // Labels of the boxes open right now, outermost first; add reads it to build each path.
    std::vector<std::string> open;
    // Counted apart from the stack, so a surplus closeBox still shows as a mismatch.
    int opened = 0, closed = 0;

    // Matches the label alone, so of two equal labels in different boxes the first added wins. The
    // pointer leads into controls and may dangle once another control is added.
    const RecordedControl* find(const std::string& label) const
    {
        for (const auto& c : controls)
            if (c.label == label) return &c;
        return nullptr;
    }

    // Buttons come without a range, so 0 to 1 in steps of 1 is recorded.
    void addButton(const char* l, float* z) override { add("button", l, z, 0, 0, 1, 1); }
    void addToggleButton(const char* l, float* z) override { add("toggle", l, z, 0, 0, 1, 1); }
    void addCheckButton(const char* l, float* z) override { add("check", l, z, 0, 0, 1, 1); }
    void addVerticalSlider(const char* l, float* z, float i, float mn, float mx, float s) override
    {
        add("vslider", l, z, i, mn, mx, s);
    }
    void addHorizontalSlider(const char* l, float* z, float i, float mn, float mx, float s) override
    {
        add("hslider", l, z, i, mn, mx, s);
    }
    void addNumEntry(const char* l, float* z, float i, float mn, float mx, float s) override
    {
        add("nentry", l, z, i, mn, mx, s);
    }
    // Displays only reach the log, so find never returns one.
    void addNumDisplay(const char* l, float*, int) override
    {
        calls.push_back(std::string("numdisplay:") + l);
    }
    void addTextDisplay(const char* l, float*, const char**, float, float) override
    {
        calls.push_back(std::string("textdisplay:") + l);
    }
    void addHorizontalBargraph(const char* l, float* z, float mn, float mx) override
    {
        add("hbargraph", l, z, 0, mn, mx, 0);
    }
    void addVerticalBargraph(const char* l, float* z, float mn, float mx) override
    {
        add("vbargraph", l, z, 0, mn, mx, 0);
    }
    void openFrameBox(const char* l) override { push("frame", l); }
    void openTabBox(const char* l) override { push("tab", l); }
    void openHorizontalBox(const char* l) override { push("hbox", l); }
    void openVerticalBox(const char* l) override { push("vbox", l); }
    void closeBox() override
    {
        ++closed;
        calls.push_back("close");
        // Popping an empty vector is undefined, hence the guard.
        if (!open.empty()) open.pop_back();
    }
    void run() override {}
    void declare(float* z, const char* k, const char* v) override
    {
        declares.push_back({z, k ? k : "", v ? v : ""});
        calls.push_back(std::string("declare:") + (k ? k : "") + "=" + (v ? v : ""));
    }

private:
    void push(const char* kind, const char* l)
    {
        ++opened;
        open.push_back(l ? l : "");
        calls.push_back(std::string(kind) + ":" + (l ? l : ""));
    }
    void add(const char* kind, const char* l, float* z, float i, float mn, float mx, float s)
    {
        std::string boxes;
        // Open boxes "a" and "b" give "a/b"; an empty outermost label adds no slash, so "" and "b"
        // give "b".
        for (const auto& b : open) boxes += (boxes.empty() ? "" : "/") + b;
        controls.push_back({kind, boxes, l ? l : "", z, i, mn, mx, s});
        calls.push_back(std::string(kind) + ":" + (l ? l : ""));
    }
};
