// The binding on a stand-in host: registry paths, creation, messages, the chain,
// the crossfade, allocation failures and the floating-point modes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc.h"
#include "crossfade_check.h"
#include "fakepd.h"
#include "fpmode.h"
#include "pdui.h"
#include "test_processors.h"
#include "torvik.h"
#include "torvik_record.h"

// Exercises the object binding through a fake host, fakepd. A test loads a setup function, creates
// objects from an argument string, sends messages, builds the DSP chain and ticks blocks, in that
// order. It then checks console lines, outgoing messages, output samples and the record fields
// behind the object. The path functions and the PdUI registry are called directly, without a host.
// The fake host and the allocation failure setting are global, so the BindingTest fixture resets
// both before each of its tests.
TORVIK_OBJECT(Probe, "tprobe~", tprobe_tilde_setup)
TORVIK_OBJECT(Spread, "tspread~", tspread_tilde_setup)
TORVIK_OBJECT(Swap, "tswap~", tswap_tilde_setup)
TORVIK_OBJECT(Switch, "tswitch~", tswitch_tilde_setup)

namespace {

// Takes ownership of a string returned by the path functions: copies it, then gives it back
// through torvik_release, so a comparison leaks nothing. A null result becomes "<null>" and so
// cannot pass for an expected empty string.
std::string owned(char* s)
{
    std::string copy = s ? s : "<null>";
    torvik_release(s);
    return copy;
}

// The cast is unchecked, so pass only objects made from tprobe_tilde_setup. A null processor comes
// back as a null pointer.
Probe* probe_of(fakepd::Object* o) { return static_cast<Probe*>(record_of(o)->processor); }

// Objects in made belong to the fixture, which destroys them in TearDown. A test must not destroy
// one of them itself, and an object it gets straight from fakepd::create has to be pushed onto
// made or destroyed by the test.
struct BindingTest : ::testing::Test {
    std::vector<fakepd::Object*> made;
    void SetUp() override
    {
        fakepd::reset();
        // 0 means that no allocation fails. A value k of 1 or more makes the k-th allocation from
        // that point fail.
        torvik_fail_allocation(0);
    }
    void TearDown() override
    {
        // Disarmed before the objects are destroyed, so a test that stopped at a fatal assertion
        // does not carry its armed failure into the clean-up.
        torvik_fail_allocation(0);
        for (auto* o : made) fakepd::destroy(o);
    }
    fakepd::Object* create(void (*setup)(), const std::string& args)
    {
        // fakepd::create takes no setup function and makes an object of the class loaded last, so
        // tests can call it right after this helper to get a second object of the same kind. Each
        // load also prints a channel line, which tests that inspect the console must clear or
        // count.
        fakepd::load(setup);
        fakepd::Object* o = fakepd::create(args);
        made.push_back(o);
        return o;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Path functions and matching

TEST(PathFunctions, MangleKeepsLettersAndDigitsJoinedByOneDash)
{
    // A run of other characters becomes one dash between kept characters and vanishes at either
    // end: in "(see tooltips)" the space and bracket before "see" give one dash and the closing
    // bracket gives none. Two literals are split in pieces because a hex escape takes in every hex
    // digit that follows, so "\x9f" directly followed by "e" would read as one longer escape.
    const struct {
        const char* label;
        const char* expected;
    } cases[] = {
        {"gain_dB", "gain-dB"},
        {"Dry/Wet Mix", "Dry-Wet-Mix"},
        {"Decay Times in Bands (see tooltips)", "Decay-Times-in-Bands-see-tooltips"},
        {"Q", "Q"},
        {"  (x) ", "x"},
        {"!!/ _", ""},
        {"", ""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e 2",
         "Gr-e-2"},  // UTF-8 bytes are never letters
        {"\xff"
         "a\x80",
         "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(owned(mangle(c.label)), c.expected) << c.label;
    // A null label counts as an empty one and still yields a real, empty string; a null result
    // would show up here as "<null>".
    EXPECT_EQ(owned(mangle(nullptr)), "");
}

TEST(PathFunctions, NormpathAndPathcat)
{
    // normpath puts one slash in front and squeezes each run of slashes to one, but keeps a
    // trailing slash: "a//b/" becomes "/a/b/".
    EXPECT_EQ(owned(normpath("Sieve/frq")), "/Sieve/frq");
    EXPECT_EQ(owned(normpath("a//b/")), "/a/b/");
    EXPECT_EQ(owned(normpath("")), "/");
    EXPECT_EQ(owned(normpath("///x////y")), "/x/y");
    EXPECT_EQ(owned(pathcat("", "frq")), "/frq");
    // An empty second part adds no trailing slash, so the result is "/Sieve" and not "/Sieve/".
    // With both parts empty, the root slash remains.
    EXPECT_EQ(owned(pathcat("Sieve", "")), "/Sieve");
    EXPECT_EQ(owned(pathcat("Sieve/", "x")), "/Sieve/x");
    EXPECT_EQ(owned(pathcat("x/", "Sieve/frq")), "/x/Sieve/frq");
    EXPECT_EQ(owned(pathcat("", "")), "/");
}

TEST(PathMatching, FullPathPathWithoutSlashAndTailsAfterASlash)
{
    // A selector matches when it equals the whole path or a tail that starts just after a slash.
    // "/frq" fails on "/Sieve/frq" because the character before that tail is "e", "eve/frq" fails
    // because it starts inside a name, and "Sieve" fails because it is not a tail. The empty
    // selector is the empty tail and matches.
    const struct {
        const char* selector;
        const char* path;
        bool matches;
    } cases[] = {
        {"frq", "/Sieve/frq", true},
        {"Sieve/frq", "/Sieve/frq", true},
        {"/Sieve/frq", "/Sieve/frq", true},
        {"/frq", "/Sieve/frq", false},
        {"eve/frq", "/Sieve/frq", false},
        {"rq", "/Sieve/frq", false},
        {"Sieve", "/Sieve/frq", false},
        {"frq", "/left/Sieve/frq", true},
        {"Sieve/frq", "/left/Sieve/frq", true},
        {"left/Sieve/frq", "/left/Sieve/frq", true},
        {"/left/Sieve/frq", "/left/Sieve/frq", true},
        {"/Sieve/frq", "/left/Sieve/frq", false},
        {"", "/Sieve/frq", true},
        {"Sieve/frqq", "/Sieve/frq", false},
        {"x", "/x", true},
        {"/x", "/x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_matches(c.selector, c.path), c.matches) << c.selector << " vs " << c.path;
}

// ---------------------------------------------------------------------------------
// Registry

TEST(Registry, PathsComeFromBoxesLabelsAndInstanceName)
{
    float z = 0;
    // Box names and labels are mangled, while the instance name keeps its own slashes, as in
    // "my/name". A box that mangles to nothing ("***") adds no level, and a label that does ("__")
    // leaves the control with the path of its box.
    const struct {
        const char* instance;
        std::vector<const char*> boxes;
        const char* label;
        const char* path;
    } cases[] = {
        {nullptr, {"Sieve"}, "Q", "/Sieve/Q"},
        {"left", {"Sieve"}, "frq", "/left/Sieve/frq"},
        {nullptr,
         {"Aulora", "Decay Times in Bands (see tooltips)"},
         "Low RT60",
         "/Aulora/Decay-Times-in-Bands-see-tooltips/Low-RT60"},
        {nullptr, {"Aulora", "Output"}, "Dry/Wet Mix", "/Aulora/Output/Dry-Wet-Mix"},
        {nullptr, {"Sieve", "***"}, "x", "/Sieve/x"},
        {nullptr, {}, "x", "/x"},
        {nullptr, {"Sieve"}, "__", "/Sieve"},
        {"my/name", {"Sieve"}, "frq", "/my/name/Sieve/frq"},
        {"x/", {"Sieve"}, "frq", "/x/Sieve/frq"},
        {"/x", {"Sieve"}, "frq", "/x/Sieve/frq"},
    };
    for (const auto& c : cases) {
        PdUI ui(c.instance);
        for (const char* b : c.boxes) ui.openVerticalBox(b);
        ui.addHorizontalSlider(c.label, &z, 0, 0, 1, 1);
        ASSERT_EQ(ui.element_count, 1);
        EXPECT_STREQ(ui.elements[0].path, c.path);
    }
}

TEST(Registry, ClosingBoxesRestoresTheEnclosingPath)
{
    float z = 0;
    PdUI ui("inst");
    ui.openHorizontalBox("A");
    ui.openTabBox("!!");  // mangles to nothing: leaves "inst/A/" until closed
    ui.addButton("b", &z);
    ui.closeBox();
    // The box that added nothing to the path still used up one closeBox, so c lands in A beside b
    // and not one level further out.
    ui.addButton("c", &z);
    ui.openFrameBox("D");
    ui.closeBox();
    ui.closeBox();
    ui.addButton("e", &z);
    ui.closeBox();  // beyond the opens: the instance name goes too
    // Closing once more on an already empty path must do no harm: f still gets the plain path
    // "/f".
    ui.closeBox();
    ui.addButton("f", &z);
    ASSERT_EQ(ui.element_count, 4);
    EXPECT_STREQ(ui.elements[0].path, "/inst/A/b");
    EXPECT_STREQ(ui.elements[1].path, "/inst/A/c");
    EXPECT_STREQ(ui.elements[2].path, "/inst/e");
    EXPECT_STREQ(ui.elements[3].path, "/f");
}

TEST(Registry, KindsStoreTheirFixedRangesAndDisplaysAreLeftOut)
{
    Probe* p = new Probe;
    p->init(44100);
    // Non-zero values in both zones show that the init of 0 expected for the button and the toggle
    // is a fixed one, not read from the control.
    p->hit = p->flag = 0.7f;
    PdUI ui;
    p->buildUserInterface(&ui);
    const struct {
        const char* path;
        int kind;
        float init, min, max, step;
    } expected[] = {
        {"/Probe/gain", kHorizontalSlider, 2, 0, 10, 0.01f},
        {"/Probe/offset", kNumEntry, 0.25f, -1, 1, 0.01f},
        {"/Probe/hit", kButton, 0, 0, 1, 1},
        {"/Probe/flag", kToggleButton, 0, 0, 1, 1},
        {"/Probe/check", kCheckButton, 0, 0, 1, 1},
        {"/Probe/upright", kVerticalSlider, 0.5f, 0, 1, 0.1f},
        {"/Probe/meter", kVerticalBargraph, 0, -60, 0, 0},
        {"/Probe/level", kHorizontalBargraph, 0, -1, 1, 0},
        {"/Probe/hidden", kHorizontalSlider, 0, 0, 1, 0},
    };
    // A fatal assertion, because the loop below indexes nine elements.
    ASSERT_EQ(ui.element_count, 9);
    for (int i = 0; i < 9; ++i) {
        const control_element& e = ui.elements[i];
        EXPECT_STREQ(e.path, expected[i].path);
        EXPECT_EQ(e.kind, expected[i].kind) << e.path;
        EXPECT_EQ(e.init, expected[i].init) << e.path;
        EXPECT_EQ(e.min, expected[i].min) << e.path;
        EXPECT_EQ(e.max, expected[i].max) << e.path;
        EXPECT_EQ(e.step, expected[i].step) << e.path;
    }
    delete p;
}

// ---------------------------------------------------------------------------------
// Setup and creation

TEST_F(BindingTest, SetupPrintsTheChannelLine)
{
    fakepd::load(tprobe_tilde_setup);
    fakepd::load(tspread_tilde_setup);
    fakepd::load(tswap_tilde_setup);
    ASSERT_EQ(fakepd::console.size(), 3u);
    EXPECT_EQ(fakepd::console[0], "[torvik] tprobe~: 1 inputs, 1 outputs");
    EXPECT_EQ(fakepd::console[1], "[torvik] tspread~: 1 inputs, 4 outputs");
    EXPECT_EQ(fakepd::console[2], "[torvik] tswap~: 2 inputs, 2 outputs");
}

TEST_F(BindingTest, CreationArguments)
{
    // sample_rate holds the last number given, cut toward zero, or -1 if there was none; the last
    // word becomes the label. A rate of 0 or less stays in the record, but the processor then runs
    // at 44100. fade_length is a tenth of a second in blocks of 64 samples, rounded down: 48000 /
    // 640 = 75, 44100 / 640 = 68.9 gives 68, and 639 gives 0, which means no crossfade.
    const struct {
        const char* args;
        int32_t sample_rate, fade_length, processor_rate;
        const char* label;
    } cases[] = {
        {"", -1, 68, 44100, "tprobe~"},
        {"48000", 48000, 75, 48000, "tprobe~"},
        {"44100.9", 44100, 68, 44100, "tprobe~"},
        {"22050", 22050, 34, 22050, "tprobe~"},
        {"96000", 96000, 150, 96000, "tprobe~"},
        {"192000", 192000, 300, 192000, "tprobe~"},
        {"639", 639, 0, 639, "tprobe~"},
        {"640", 640, 1, 640, "tprobe~"},
        {"-5", -5, 68, 44100, "tprobe~"},
        {"0", 0, 68, 44100, "tprobe~"},
        {"0.9", 0, 68, 44100, "tprobe~"},
        {"left", -1, 68, 44100, "tprobe~ left"},
        {"22050 a b", 22050, 34, 22050, "tprobe~ b"},
        {"a 22050", 22050, 34, 22050, "tprobe~ a"},
        {"100 200", 200, 0, 200, "tprobe~"},
        // NaN, infinities and values beyond int32 truncate to -2147483648 (the x86
        // result): no usable rate, so the host's rate is adopted later
        {"nan", INT32_MIN, 68, 44100, "tprobe~"},
        {"inf", INT32_MIN, 68, 44100, "tprobe~"},
        {"-inf", INT32_MIN, 68, 44100, "tprobe~"},
        {"1e30", INT32_MIN, 68, 44100, "tprobe~"},
        {"2147483520", 2147483520, 3355443, 2147483520, "tprobe~"},
    };
    for (const auto& c : cases) {
        fakepd::Object* o = create(tprobe_tilde_setup, c.args);
        t_torvik* x = record_of(o);
        ASSERT_NE(x->processor, nullptr) << c.args;
        EXPECT_EQ(x->sample_rate, c.sample_rate) << c.args;
        EXPECT_EQ(x->fade_length, c.fade_length) << c.args;
        EXPECT_EQ(probe_of(o)->rate(), c.processor_rate) << c.args;
        EXPECT_STREQ(x->instance_label, c.label) << c.args;
        // Whatever the arguments, a new object is on and settled, so its first tick is not part of
        // a crossfade.
        EXPECT_EQ(x->active, 1);
        EXPECT_EQ(x->fade_count, 0);
    }
}

TEST_F(BindingTest, OneSignalInletPerInputAndOneOutletPerOutput)
{
    const struct {
        void (*setup)();
        int inlets, outlets;
    } cases[] = {
        {tprobe_tilde_setup, 1, 1}, {tspread_tilde_setup, 1, 4}, {tswap_tilde_setup, 2, 2}};
    for (const auto& c : cases) {
        fakepd::Object* o = create(c.setup, "");
        EXPECT_EQ(fakepd::signal_inlets(o), c.inlets);
        EXPECT_EQ(fakepd::signal_outlets(o), c.outlets);
    }
}

// ---------------------------------------------------------------------------------
// Messages

TEST_F(BindingTest, BangReportsEveryRegisteredControlInOrder)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::send(o, "gain 3");
    fakepd::send(o, "bang 1 2");  // arguments of a bang are ignored
    // Each message holds the kind, the path, the current value, then init, min, max and step.
    // Sending gain 3 first makes the current value differ from the init of 2, so swapping the two
    // fields would be noticed.
    const std::vector<std::string> expected = {
        "hslider /Probe/gain 3 2 0 10 0.01",  "nentry /Probe/offset 0.25 0.25 -1 1 0.01",
        "button /Probe/hit 0 0 0 1 1",        "checkbox /Probe/flag 0 0 0 1 1",
        "checkbox /Probe/check 0 0 0 1 1",    "vslider /Probe/upright 0.5 0.5 0 1 0.1",
        "vbargraph /Probe/meter 0 0 -60 0 0", "hbargrap /Probe/level 0 0 -1 1 0",
        "hslider /Probe/hidden 0 0 0 1 0",
    };
    EXPECT_EQ(fakepd::messages, expected);
}

TEST_F(BindingTest, ControlsAnswerToTheirPathAndItsTails)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "left");
    Probe* p = probe_of(o);
    const struct {
        const char* selector;
        bool reaches;
    } cases[] = {
        {"gain", true},
        {"Probe/gain", true},
        {"left/Probe/gain", true},
        {"/left/Probe/gain", true},
        {"/Probe/gain", false},
        {"ain", false},
        {"/gain", false},
        {"Gain", false},
    };
    for (const auto& c : cases) {
        // Put back for each selector; otherwise the 7.5 left by an earlier match would hide that a
        // later selector reached nothing.
        p->gain = 2.0f;
        fakepd::messages.clear();
        fakepd::send(o, std::string(c.selector) + " 7.5");
        EXPECT_EQ(p->gain, c.reaches ? 7.5f : 2.0f) << c.selector;
        // A selector without arguments is a query. The answer carries the full registered path,
        // however short the selector was.
        fakepd::send(o, c.selector);
        if (c.reaches)
            EXPECT_EQ(fakepd::messages, std::vector<std::string>{"/left/Probe/gain 7.5"})
                << c.selector;
        else
            EXPECT_TRUE(fakepd::messages.empty()) << c.selector;
    }
    fakepd::send(o, "gain 25000");  // stored unclamped
    EXPECT_EQ(p->gain, 25000.0f);
    EXPECT_TRUE(fakepd::console.size() == 1);  // the channel line only
}

TEST_F(BindingTest, BadArgumentsPrintOneLinePerMatchingControlAndChangeNothing)
{
    fakepd::Object* named = create(tprobe_tilde_setup, "left");
    fakepd::Object* plain = fakepd::create("");
    made.push_back(plain);
    // Drops the channel line printed by the load, so that only the error lines are compared.
    fakepd::console.clear();
    fakepd::send(plain, "gain foo");
    fakepd::send(plain, "gain 1 2");
    fakepd::send(named, "gain foo");
    EXPECT_EQ(fakepd::console, (std::vector<std::string>{
                                   "error: [torvik] tprobe~: bad control argument: gain",
                                   "error: [torvik] tprobe~: bad control argument: gain",
                                   "error: [torvik] tprobe~ left: bad control argument: gain"}));
    EXPECT_EQ(probe_of(plain)->gain, 2.0f);
    EXPECT_EQ(probe_of(named)->gain, 2.0f);

    fakepd::Object* swap = create(tswap_tilde_setup, "");
    fakepd::console.clear();
    fakepd::send(swap, "twin 0.5");  // two controls under one path: both set
    EXPECT_EQ(static_cast<Swap*>(record_of(swap)->processor)->active_control, 0.5f);
    fakepd::send(swap, "twin x");
    // One message gives two lines, because each of the two controls under this path rejects the
    // argument for itself.
    EXPECT_EQ(fakepd::console.size(), 2u);
    fakepd::messages.clear();
    fakepd::send(swap, "twin");
    EXPECT_EQ(fakepd::messages, (std::vector<std::string>{"/Swap/twin 0.5", "/Swap/twin 0.5"}));
}

TEST_F(BindingTest, ActiveInEveryForm)
{
    // The argument is cut toward zero: 0.7 and -0.5 both give 0, and 3.9 gives 3. Every accepted
    // value starts a crossfade of 68 blocks, even "active 1" on an object that is already on. A
    // word, a second argument or an unknown selector changes neither active nor fade_count.
    const struct {
        const char* message;
        int32_t active;
        bool starts_fade;
    } cases[] = {
        {"active 0", 0, true},           {"active 0.7", 0, true},          {"active -1", -1, true},
        {"active 1", 1, true},           {"active 3.9", 3, true},          {"active -0.5", 0, true},
        {"active nan", INT32_MIN, true}, {"active 1e30", INT32_MIN, true}, {"active foo", 1, false},
        {"active 1 2", 1, false},        {"nosuch 3", 1, false},           {"activ 0", 1, false},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, since an accepted message leaves active and fade_count
        // changed.
        fakepd::Object* o = create(tprobe_tilde_setup, "");
        t_torvik* x = record_of(o);
        fakepd::messages.clear();
        fakepd::send(o, c.message);
        EXPECT_EQ(x->active, c.active) << c.message;
        EXPECT_EQ(x->fade_count, c.starts_fade ? 68 : 0) << c.message;
        EXPECT_TRUE(fakepd::messages.empty()) << c.message;
    }
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::messages.clear();
    fakepd::send(o, "active");
    fakepd::send(o, "active -1");
    fakepd::send(o, "active");
    // The state is reported as the stored integer, under the bare word "active" without a path.
    EXPECT_EQ(fakepd::messages, (std::vector<std::string>{"active 1", "active -1"}));
}

TEST_F(BindingTest, EmptySelectorMatchesEveryControl)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    t_atom value;
    SETFLOAT(&value, 0.125f);
    fakepd::send_atoms(o, gensym(""), 1, &value);
    Probe* p = probe_of(o);
    // The bargraphs meter and level are registered too, so the empty selector writes to them as
    // well.
    for (float v :
         {p->gain, p->offset, p->hit, p->flag, p->check, p->upright, p->meter, p->level, p->hidden})
        EXPECT_EQ(v, 0.125f);
    EXPECT_EQ(p->display, 0.0f);  // a display is not a registered control
}

TEST_F(BindingTest, AControlNamedActiveTakesTheActiveMessage)
{
    fakepd::Object* o = create(tswitch_tilde_setup, "");
    fakepd::send(o, "active 0");
    EXPECT_EQ(static_cast<Switch*>(record_of(o)->processor)->active, 0.0f);
    fakepd::send(o, "active 1");
    EXPECT_EQ(static_cast<Switch*>(record_of(o)->processor)->active, 1.0f);
    // The registered path /Switch/active matches the selector and takes the message, so the
    // object's own state stays at 1 and no crossfade starts. The query below is likewise answered
    // with the control's path.
    EXPECT_EQ(record_of(o)->active, 1);
    EXPECT_EQ(record_of(o)->fade_count, 0);
    fakepd::messages.clear();
    fakepd::send(o, "active");
    EXPECT_EQ(fakepd::messages, std::vector<std::string>{"/Switch/active 1"});
}

// ---------------------------------------------------------------------------------
// Chain builds

TEST_F(BindingTest, FadeLengthAtChainBuild)
{
    // The length is rate / (10 * block), rounded down: 48000 / 1280 = 37.5 gives 37, and 44100 /
    // 44110 gives 0. A rate given at creation wins over the host's, so "48000" on a 44100 host
    // still gives 75.
    const struct {
        const char* args;
        float host_rate;
        int block, fade_length;
    } cases[] = {
        {"", 44100, 64, 68},       {"", 48000, 64, 75},  {"", 48000, 128, 37},
        {"", 44100, 4096, 1},      {"", 44100, 4411, 0}, {"48000", 44100, 64, 75},
        {"22050", 44100, 1, 2205},
    };
    for (const auto& c : cases) {
        fakepd::Object* o = create(tprobe_tilde_setup, c.args);
        fakepd::build_chain(o, c.block, c.host_rate);
        EXPECT_EQ(record_of(o)->fade_length, c.fade_length) << c.args << " " << c.block;
    }
    fakepd::Object* o = create(tprobe_tilde_setup, "48000");
    fakepd::build_chain(o, 128, 48000);
    fakepd::build_chain(o, 0, 48000);  // a block of 0 leaves the length as it was
    EXPECT_EQ(record_of(o)->fade_length, 37);
}

TEST_F(BindingTest, HostRateIsAdoptedOnceWithControlValuesKept)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    Probe* p = probe_of(o);
    fakepd::send(o, "gain 3");
    fakepd::send(o, "offset -0.5");
    p->compute(0, nullptr, nullptr);
    p->processed = 99.0f;  // some state
    // Created without a rate, the object takes the host's rate here. That initialises the
    // processor again, which would reset its controls, so their values are saved before and put
    // back after; other state such as processed is cleared.
    fakepd::build_chain(o, 64, 48000.0f);
    EXPECT_EQ(record_of(o)->sample_rate, 48000);
    EXPECT_EQ(p->rate(), 48000);
    EXPECT_EQ(p->gain, 3.0f);
    EXPECT_EQ(p->offset, -0.5f);
    EXPECT_EQ(p->processed, 0.0f);  // state cleared
    EXPECT_EQ(record_of(o)->fade_length, 75);

    fakepd::tick(o);
    fakepd::build_chain(o, 64, 96000.0f);  // later builds never re-initialise
    EXPECT_EQ(p->rate(), 48000);
    // The 64 samples counted by the tick survive the second build; another initialisation would
    // have set this to 0.
    EXPECT_EQ(p->processed, 64.0f);

    fakepd::Object* given = create(tprobe_tilde_setup, "22050");
    fakepd::build_chain(given, 64, 48000.0f);
    EXPECT_EQ(probe_of(given)->rate(), 22050);
}

// ---------------------------------------------------------------------------------
// Audio path

TEST_F(BindingTest, OnPassesTheProcessorOutputAndBypassTheInputBitForBit)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "639");  // fade_length 0: no crossfade
    fakepd::build_chain(o, 64, 44100);
    fill_inputs(o, 1, 0);
    fakepd::input(o, 0)[3] = 1e-39f;  // a denormal passes untouched in bypass
    // Only a plain copy keeps this sign: adding +0.0 to -0.0 gives +0.0, so arithmetic on the
    // bypass path would show.
    fakepd::input(o, 0)[4] = -0.0f;
    const std::vector<float> in = fakepd::input(o, 0);
    fakepd::tick(o);
    for (int j = 0; j < 64; ++j)
        EXPECT_EQ(fakepd::output(o, 0)[j], 2.0f * in[j] + 0.25f + 0.001f * static_cast<float>(j));

    fakepd::send(o, "active 0");
    fakepd::tick(o);
    // Compared as bits, because -0.0 equals 0.0 as a float, and with denormals treated as zero the
    // 1e-39 sample would equal 0 as well.
    for (int j = 0; j < 64; ++j) EXPECT_EQ(float_bits(fakepd::output(o, 0)[j]), float_bits(in[j]));
    EXPECT_EQ(probe_of(o)->processed, 64.0f);  // not run in bypass

    fakepd::Object* spread = create(tspread_tilde_setup, "639");
    fakepd::build_chain(spread, 64, 44100);
    fill_inputs(spread, 1, 0);
    fakepd::send(spread, "active 0");
    // With 1 input and 4 outputs there is no dry signal to pass, so bypass means silence. The
    // outputs are filled with 5 first to prove that the tick really writes the zeros.
    for (int k = 0; k < 4; ++k) fakepd::output(spread, k).assign(64, 5.0f);
    fakepd::tick(spread);
    for (int k = 0; k < 4; ++k)
        for (float v : fakepd::output(spread, k)) EXPECT_EQ(float_bits(v), 0u);
}

// One run of the crossfade test: the class, the direction, and whether the chain of the object
// under test is built with shared_io. The twin's chain is built without it.
struct CrossfadeCase {
    void (*setup)();
    bool fading_in;
    bool shared_io;
};

class Crossfade : public BindingTest, public ::testing::WithParamInterface<CrossfadeCase> {};

TEST_P(Crossfade, EveryOutputSampleFollowsTheWeightsThenSettles)
{
    const CrossfadeCase c = GetParam();
    fakepd::Object* object = create(c.setup, "");
    // The twin is of the same class, stays on and gets the same input, so its output is the pure
    // processor signal to mix and compare with. Both must tick equally often, or their processor
    // states drift apart.
    fakepd::Object* twin = fakepd::create("");
    made.push_back(twin);
    fakepd::build_chain(object, 64, 44100, c.shared_io);
    fakepd::build_chain(twin, 64, 44100);
    t_torvik* x = record_of(object);
    if (c.fading_in) {
        // get to steady bypass first (the twin stays on, so run it in step)
        // the processor runs in every crossfade tick: run the twin in step, on the
        // same (silent) input
        fakepd::send(object, "active 0");
        for (int t = 0; t < 68; ++t) {
            // Filled again before each tick, since with shared_io a tick may leave its output
            // where the next one reads its input.
            for (int i = 0; i < x->num_inputs; ++i) {
                fakepd::input(object, i).assign(64, 0.0f);
                fakepd::input(twin, i).assign(64, 0.0f);
            }
            fakepd::tick(object);
            fakepd::tick(twin);
        }
        // The 68 ticks above are exactly one fade length, 44100 / 640 rounded down. The fade back
        // in must start from settled bypass, so a remainder here ends the test.
        ASSERT_EQ(x->fade_count, 0);
        fakepd::send(object, "active 1");
    } else {
        fakepd::send(object, "active 0");
    }
    check_crossfade<float>(object, twin, c.fading_in, 68);
    EXPECT_EQ(x->fade_count, 0);

    // settled: on gives the processor output, off the dry signal (or silence)
    fill_inputs(object, x->num_inputs, 99);
    fill_inputs(twin, x->num_inputs, 99);
    std::vector<std::vector<float>> in;
    // Copied before the tick, which may overwrite the inputs when shared_io is set.
    for (int i = 0; i < x->num_inputs; ++i) in.push_back(fakepd::input(object, i));
    fakepd::tick(object);
    fakepd::tick(twin);
    for (int i = 0; i < x->num_outputs; ++i)
        for (int j = 0; j < 64; ++j) {
            // The dry signal exists only when inputs and outputs are equal in number; otherwise a
            // settled bypass is silent.
            const float expected = c.fading_in                       ? fakepd::output(twin, i)[j]
                                   : x->num_inputs == x->num_outputs ? in[i][j]
                                                                     : 0.0f;
            ASSERT_EQ(float_bits(fakepd::output(object, i)[j]), float_bits(expected))
                << i << " " << j;
        }
}

// Each class runs in both directions: 1 in and 1 out, 1 in and 4 out without a dry signal, and 2
// in and 2 out, the one pair that uses shared_io.
INSTANTIATE_TEST_SUITE_P(Binding, Crossfade,
                         ::testing::Values(CrossfadeCase{tprobe_tilde_setup, false, false},
                                           CrossfadeCase{tprobe_tilde_setup, true, false},
                                           CrossfadeCase{tspread_tilde_setup, false, false},
                                           CrossfadeCase{tspread_tilde_setup, true, false},
                                           CrossfadeCase{tswap_tilde_setup, false, true},
                                           CrossfadeCase{tswap_tilde_setup, true, true}));

TEST_F(BindingTest, ActiveOneWhileOnRestartsTheCrossfadeFromDry)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::Object* twin = fakepd::create("");
    made.push_back(twin);
    fakepd::build_chain(o, 64, 44100);
    fakepd::build_chain(twin, 64, 44100);
    fakepd::send(o, "active 1");
    // Checks only the first 10 of the 68 blocks, so the next message arrives in mid-crossfade with
    // 58 blocks left.
    check_crossfade<float>(o, twin, true, 10);
    fakepd::send(o, "active 1");  // during a crossfade: back to the beginning
    EXPECT_EQ(record_of(o)->fade_count, 68);
    check_crossfade<float>(o, twin, true, 68);
}

TEST_F(BindingTest, RebuildDuringACrossfadeNeverLeavesTheWeightsRange)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::build_chain(o, 64, 44100);
    fakepd::send(o, "active 0");
    fakepd::tick(o);
    ASSERT_EQ(record_of(o)->fade_count, 67);
    // 44100 / 1280 gives 34. The remaining count of 67 has to be cut to the new length, because a
    // weight of count / length would otherwise start at 67 / 34, well above 1.
    fakepd::build_chain(o, 128, 44100);  // length 34: the count goes on from 34
    EXPECT_EQ(record_of(o)->fade_length, 34);
    EXPECT_EQ(record_of(o)->fade_count, 34);
    fakepd::build_chain(o, 8192, 44100);  // length 0: the crossfade ends at once
    EXPECT_EQ(record_of(o)->fade_length, 0);
    EXPECT_EQ(record_of(o)->fade_count, 0);
    fill_inputs(o, 1, 0);
    const std::vector<float> in = fakepd::input(o, 0);
    fakepd::tick(o);
    // The object was switched off, so once its crossfade has been cut short the output is the dry
    // input.
    for (int j = 0; j < 8192; ++j) ASSERT_EQ(fakepd::output(o, 0)[j], in[j]);
}

// ---------------------------------------------------------------------------------
// Allocation failures

TEST_F(BindingTest, EveryFailedAllocationLeavesAWorkingInertOrSilentObject)
{
    // Loaded once, before any failure is armed, so that the failures strike object creation and
    // not the class setup.
    fakepd::load(tprobe_tilde_setup);
    int inert = 0, partial = 0, complete = 0;
    for (long k = 1; k <= 60; ++k) {
        torvik_fail_allocation(k);
        fakepd::Object* o = fakepd::create("left");
        t_torvik* x = record_of(o);
        fakepd::messages.clear();
        // Without a processor the object must be fully inert: no registry, label, inlets or
        // outlets, no answer to messages and no entry in the chain.
        if (!x->processor) {
            ++inert;
            EXPECT_EQ(x->registry, nullptr);
            EXPECT_EQ(x->instance_label, nullptr);
            EXPECT_EQ(fakepd::signal_outlets(o), 0);
            EXPECT_EQ(fakepd::signal_inlets(o), 0);
            fakepd::send(o, "bang");
            fakepd::send(o, "active");
            EXPECT_TRUE(fakepd::messages.empty());
            fakepd::build_chain(o, 64, 44100);
            EXPECT_FALSE(fakepd::has_chain_entry(o));
        } else {
            // creation went through; a registration may have failed (a control left
            // out) or the chain build may fail (the object stays silent)
            torvik_fail_allocation(0);
            // Such objects are counted in complete as well; partial is a subset of it, not a third
            // outcome.
            if (x->registry->element_count < 9) ++partial;
            fakepd::send(o, "bang");
            EXPECT_EQ(fakepd::messages.size(), static_cast<size_t>(x->registry->element_count));
            torvik_fail_allocation(1);
            fakepd::build_chain(o, 64, 48000);
            torvik_fail_allocation(0);
            // Applies only where the failed build left no fade buffers. The 7s written first show
            // that a tick then leaves the output alone, and the second build, with allocation
            // working again, shows that the object does not recover.
            if (!x->fade_buffers) {
                fakepd::output(o, 0).assign(64, 7.0f);
                fakepd::tick(o);
                for (float v : fakepd::output(o, 0)) EXPECT_EQ(v, 7.0f);  // left unwritten
                fakepd::build_chain(o, 64, 48000);                        // and stays so
                EXPECT_EQ(x->fade_buffers, nullptr);
            }
            ++complete;
        }
        // These objects are not in made, so this is their only release.
        fakepd::destroy(o);  // under ASan: nothing released twice, nothing leaked
    }
    torvik_fail_allocation(0);
    // Guards the loop itself: if creation came to allocate differently and one outcome were no
    // longer reached, the checks for it would pass unnoticed.
    EXPECT_GT(inert, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(complete, 0);
}

TEST_F(BindingTest, FailedSaveArrayFallsBackToInitValues)
{
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::send(o, "gain 3");
    torvik_fail_allocation(1);  // the temporary array for the control values
    fakepd::build_chain(o, 64, 48000);
    torvik_fail_allocation(0);
    EXPECT_EQ(probe_of(o)->rate(), 48000);
    // Taking on the host's rate initialises the processor again. With no saved values to put back,
    // gain is at its init of 2 and the 3 sent before is lost, but the build still goes through.
    EXPECT_EQ(probe_of(o)->gain, 2.0f);
    // Only the one armed allocation fails, so the fade buffers requested in the same build are
    // there.
    EXPECT_NE(record_of(o)->fade_buffers[0], nullptr);
}

// ---------------------------------------------------------------------------------
// Floating-point modes

TEST_F(BindingTest, FlushToZeroAndDenormalsAreZeroAtLoadAndEveryTick)
{
    // set when the binding was loaded, before any test ran
    EXPECT_EQ(torvik_fp_control() & TORVIK_FP_FLUSH, TORVIK_FP_FLUSH);
    fakepd::Object* o = create(tprobe_tilde_setup, "");
    fakepd::build_chain(o, 64, 44100);
    // Clears the mode bits as other code on the audio thread might between ticks; the next tick
    // has to set them again and not rely on the load.
    torvik_set_fp_control(torvik_fp_control() & ~TORVIK_FP_FLUSH);
    fakepd::tick(o);
    EXPECT_EQ(torvik_fp_control() & TORVIK_FP_FLUSH, TORVIK_FP_FLUSH);
}
