// Every message of the sound, tuning, wave and reverb grammars reaches the user of --check with
// the file line of the body line at fault.

#include "player/command_line.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tunelet::player {
namespace {

struct Case {
    const char *section;
    const char *bad_line;
    // Held as std::string rather than a C string so several rows can share the bad_curve text.
    std::string message;
};

// The bad line sits after a good line and a blank one, so a report with a block-relative line
// or with blank lines not counted shows up as a wrong number.
std::string check_report(const Case &c) {
    // Picks a first body line that parses in the chosen grammar, so any report has to come from
    // bad_line. A section that is not Sounds, Tunings or Waves falls through to "mix 0.5", which
    // is the reverb form.
    const std::string good = std::string(c.section) == "Sounds"    ? "sine 1"
                             : std::string(c.section) == "Tunings" ? "1 3/2"
                             : std::string(c.section) == "Waves"   ? "0 0"
                                                                   : "mix 0.5";
    // The directory object must outlive run, which reads the file, so it is created before the
    // file and lives until return.
    testing::TempDir dir;
    const std::string text = std::string("# Songs\n## a\n\n# ") + c.section + "\n## block\n" +
                             good + "\n\n" + c.bad_line + "\nafter the error\n";
    // The path text returned here is also the prefix that run puts in front of each report, so the
    // same string is reused below.
    const std::string file = dir.write("doc.track", text).string();
    std::ostringstream out;
    std::ostringstream err;
    // Runs the command line with string streams in place of the real outputs. A failed check must
    // give status 1.
    const int status = run({"--check", file}, out, err);
    EXPECT_EQ(status, 1);
    // A failing check prints nothing to the normal output; the whole diagnosis goes to err.
    EXPECT_EQ(out.str(), "");
    const std::string prefix = file + ": ";
    std::string report = err.str();
    // rfind(prefix, 0) is a starts-with test. Returning the whole report with a marker makes
    // EXPECT_EQ print what was actually written instead of a cut-off fragment.
    if (report.rfind(prefix, 0) != 0) {
        return "unexpected report: " + report;
    }
    // Leaves only "line N: message\n", which is what callers compare against.
    return report.substr(prefix.size());
}

// Each row goes through a full --check run on a written file, so every message is checked end to
// end, file line included.
TEST(CheckBlockErrors, ReportedAtFileLine) {
    // One message is shared by every unknown curve word. The "Ease" row below shows that curve
    // names are matched case-sensitively.
    const std::string bad_curve =
        "unknown curve 'wobble' (expected linear, ease-in, ease-out or ease)";
    // Messages are the full text, with quotes around the offending token. An empty token shows as
    // '', as in "@" or "@60..". Grammar rows run up to the table's end; the reverb rows use the
    // fall-through good line.
    const Case cases[] = {
        // Envelope directives.
        {"Sounds", "@attack", "attack needs a duration"},
        {"Sounds", "@decay", "decay needs a duration"},
        {"Sounds", "@release", "release needs a duration"},
        {"Sounds", "@release soon", "invalid number for duration: 'soon'"},
        {"Sounds", "@attack 0.1 wobble", bad_curve},
        {"Sounds", "@decay 0.1 Ease",
         "unknown curve 'Ease' (expected linear, ease-in, ease-out "
         "or ease)"},
        // Scalar directives.
        {"Sounds", "@sustain", "sustain needs a value"},
        {"Sounds", "@volume loud", "invalid number for volume: 'loud'"},
        {"Sounds", "@detune 1,5", "invalid number for detune: '1,5'"},
        {"Sounds", "@noise", "noise needs a value"},
        {"Sounds", "@distortion x", "invalid number for distortion: 'x'"},
        {"Sounds", "@vol-jitter", "vol-jitter needs a value"},
        {"Sounds", "@duty_sweep 0x1", "invalid number for duty_sweep: '0x1'"},
        {"Sounds", "@slide", "slide amount needs a value"},
        {"Sounds", "@slide 2", "slide time needs a value"},
        {"Sounds", "@slide up 1", "invalid number for slide amount: 'up'"},
        {"Sounds", "@slide 2 later", "invalid number for slide time: 'later'"},
        {"Sounds", "@filter", "filter cutoff needs a value"},
        {"Sounds", "@filter high", "invalid number for filter cutoff: 'high'"},
        {"Sounds", "@filter 800 lots", "invalid number for filter env: 'lots'"},
        {"Sounds", "@filter 800 400 long", "invalid number for duration: 'long'"},
        {"Sounds", "@filter 800 400 0.2 wobble", bad_curve},
        // LFOs and arpeggio.
        {"Sounds", "@vibrato", "vibrato needs <rate> <depth>"},
        {"Sounds", "@vibrato 5", "vibrato needs <rate> <depth>"},
        {"Sounds", "@vibrato fast 1", "invalid number for vibrato: 'fast'"},
        {"Sounds", "@tremolo", "tremolo needs <rate> <depth>"},
        {"Sounds", "@tremolo 4", "tremolo needs <rate> <depth>"},
        {"Sounds", "@tremolo 4 deep", "invalid number for tremolo: 'deep'"},
        {"Sounds", "@arpeggio", "arpeggio needs offsets"},
        {"Sounds", "@arpeggio 0 4 7", "arpeggio needs 'rate <steps per second>'"},
        {"Sounds", "@arpeggio 0 4 rate", "arpeggio rate needs a value"},
        {"Sounds", "@arpeggio 0 4 rate 0", "arpeggio needs 'rate <steps per second>'"},
        {"Sounds", "@arpeggio 0 x rate 8", "invalid number for arpeggio offset: 'x'"},
        {"Sounds", "@arpeggio 0 rate fast", "invalid number for arpeggio rate: 'fast'"},
        // Steps.
        {"Sounds", "@steps", "steps needs a value"},
        {"Sounds", "@steps -3", "invalid steps count '-3'"},
        {"Sounds", "@steps +", "invalid steps count '+'"},
        {"Sounds", "@steps 4294967296", "invalid steps count '4294967296'"},
        {"Sounds", "@steps 2.0", "invalid steps count '2.0'"},
        // Sample zones.
        {"Sounds", "@sample", "sample needs a quoted file: sample \"kick.wav\""},
        {"Sounds", "@sample kick.wav", "sample needs a quoted file: sample \"kick.wav\""},
        {"Sounds", "@sample \"my kick.wav", "unterminated note text (missing '\"')"},
        {"Sounds", "@sample \"kick.wav\" 60..72", "unexpected sample token '60..72'"},
        {"Sounds", "@sample \"kick.wav\" @", "sample range needs '<low>..<high>' after '@'"},
        {"Sounds", "@sample \"kick.wav\" @60", "sample range must be '<low>..<high>'"},
        {"Sounds", "@sample \"kick.wav\" @ 60-72", "sample range must be '<low>..<high>'"},
        {"Sounds", "@sample \"kick.wav\" @c..72", "invalid number for sample range low: 'c'"},
        {"Sounds", "@sample \"kick.wav\" @60..", "invalid number for sample range high: ''"},
        {"Sounds", "@sample \"kick.wav\" @60..7..2",
         "invalid number for sample range high: '7..2'"},
        // Voice.
        {"Sounds", "@voice", "voice needs a preset name"},
        {"Sounds", "@voice alto ensemble", "voice 'ensemble' needs a singer count"},
        {"Sounds", "@voice alto ensemble -1", "invalid ensemble count '-1'"},
        {"Sounds", "@voice alto ensemble 99999999999999999999",
         "invalid ensemble count '99999999999999999999'"},
        {"Sounds", "@voice alto tilt", "tilt needs a value"},
        {"Sounds", "@voice alto breathiness airy", "invalid number for breathiness: 'airy'"},
        {"Sounds", "@voice alto formant-shift", "formant-shift needs a value"},
        {"Sounds", "@voice alto vibrato x", "invalid number for vibrato: 'x'"},
        {"Sounds", "@voice alto growl 1", "unknown voice parameter 'growl'"},
        // Directive names.
        {"Sounds", "@Attack 0.1", "unknown sound directive 'Attack'"},
        {"Sounds", "@", "unknown sound directive ''"},
        {"Sounds", "@ attack 0.1", "unknown sound directive ''"},
        {"Sounds", "@reverb 1", "unknown sound directive 'reverb'"},
        // Harmonic lines.
        {"Sounds", "wave", "wave needs <name> <weight>"},
        {"Sounds", "wave@2", "wave needs <name> <weight>"},
        {"Sounds", "wave bell", "wave weight needs a value"},
        {"Sounds", "wave bell loud", "invalid number for wave weight: 'loud'"},
        {"Sounds", "wave@x bell 1", "invalid number for multiplier: 'x'"},
        {"Sounds", "sine", "missing weight for 'sine'"},
        {"Sounds", "saw@2", "missing weight for 'saw@2'"},
        {"Sounds", "saw@2 half", "invalid number for saw@2: 'half'"},
        {"Sounds", "saw@two 1", "invalid number for multiplier: 'two'"},
        {"Sounds", "sine 1 pulse 0.5", "unexpected harmonic token 'pulse' (only 'duty <width>')"},
        {"Sounds", "square 1 duty", "duty needs a value"},
        {"Sounds", "square 1 duty wide", "invalid number for duty: 'wide'"},
        {"Sounds", "square 1 duty 1.5", "duty must be within 0..1"},
        {"Sounds", "square 1 duty -0.1", "duty must be within 0..1"},
        {"Sounds", "square 1 duty nan", "duty must be within 0..1"},
        // Tunings.
        {"Tunings", "period", "period needs a ratio"},
        {"Tunings", "period 3/0", "ratio has zero denominator"},
        {"Tunings", "period wide", "invalid number for ratio: 'wide'"},
        {"Tunings", "equal", "equal needs a step count"},
        {"Tunings", "equal -3", "invalid step count '-3'"},
        {"Tunings", "equal 12.0", "invalid step count '12.0'"},
        {"Tunings", "equal 18446744073709551616", "invalid step count '18446744073709551616'"},
        {"Tunings", "equal 65537",
         "equal step count '65537' is too large (at most 65536 steps per period)"},
        {"Tunings", "equal 18446744073709551615",
         "equal step count '18446744073709551615' is too large (at most 65536 steps per "
         "period)"},
        {"Tunings", "1 x/2", "invalid number for ratio numerator: 'x'"},
        {"Tunings", "3/2/1", "invalid number for ratio denominator: '2/1'"},
        {"Tunings", "1 9/8 5/-0", "ratio has zero denominator"},
        // Waves.
        {"Waves", "0.5", "wave vertex needs '<x> <y>' plus an optional curve"},
        {"Waves", "0.5 0 ease 2", "wave vertex needs '<x> <y>' plus an optional curve"},
        {"Waves", "half 0", "invalid number for wave x: 'half'"},
        {"Waves", "0.5 top", "invalid number for wave y: 'top'"},
        {"Waves", "1.5 0", "wave x must be within 0..=1"},
        {"Waves", "-0.1 0", "wave x must be within 0..=1"},
        {"Waves", "nan 0", "wave x must be within 0..=1"},
        {"Waves", "0.5 0 wobble", bad_curve},
        // Reverb presets.
        {"Reverb", "mix", "invalid reverb value ''"},
        {"Reverb", "mix lots", "invalid reverb value 'lots'"},
        {"Reverb", "mix 0.5 0.6", "invalid reverb value '0.5 0.6'"},
        {"Reverb", "size 0.5", "unknown reverb key 'size'"},
        {"Reverb", "size big", "invalid reverb value 'big'"},
        {"Reverb", "Mix 0.5", "unknown reverb key 'Mix'"},
    };
    for (const Case &c : cases) {
        // Labels any failure with its section and bad line; otherwise all rows would report the
        // same source line.
        SCOPED_TRACE(std::string(c.section) + ": " + c.bad_line);
        // Every row expects the same file line, 8, because check_report always places bad_line
        // there.
        EXPECT_EQ(check_report(c), "line 8: " + c.message + "\n");
    }
}

TEST(CheckBlockErrors, WaveOrderReportsTheLaterVertex) {
    // The bad line of the table follows "0 0"; here the vertex before it is further right.
    EXPECT_EQ(check_report({"Waves", "0.7 1\n0.6 0", ""}),
              "line 9: wave vertices must run in non-decreasing x\n");
}

} // namespace
} // namespace tunelet::player
