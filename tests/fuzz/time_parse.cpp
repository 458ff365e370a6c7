// CTime::parse of arbitrary text with several patterns (and patterns from the
// input): the six numbers it reads, their places by the pattern's date order,
// the 12-hour rules, the three failures with their log lines and zeroed
// fields, and the normalised value on success, against a model written from
// the documentation. A parsed value also survives a format and parse again.
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Time.h"

#include "fuzz/FuzzLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TimeModel.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

using Olvex::Sorvo::CTime;

namespace {

// A lowercase h anywhere in an entry, as in "hh tt" or "dMy h", brings in the 12-hour rules;
// "HH:mm:ss" and the empty pattern do not.
const char* const kPatterns[] = {
    "yyyy-MM-dd HH:mm:ss", "MM/dd/yyyy hh:mm:ss tt", "dd.MM.yyyy HH:mm:ss", "yy-M-d h:m:s t",
    "HH:mm:ss",            "d/M/y",                  "",                     "hh tt",
    "M-d-yyyy",            "yyyy.d.M",               "dMy h",                "tt hh:mm yyyy-MM-dd",
};
const size_t kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

std::string show(const TimeModel::Fields& f) {
    char s[160];
    std::snprintf(s, sizeof s, "%d-%d-%d (wday %d) %d:%d:%d reserved %d", f.year, f.month, f.day, f.wday, f.hour,
                  f.minute, f.second, f.reserved);
    return s;
}

TimeModel::Fields fieldsOf(const CTime& t) {
    // The values go in by position, so this list must keep the order of the members of Fields.
    return {t.year, t.month, t.day, t.wday, t.hour, t.minute, t.second, t.reserved};
}

bool operator==(const TimeModel::Fields& a, const TimeModel::Fields& b) {
    // Compares every byte, so wday and reserved count too; padding bytes in Fields could make
    // equal values differ.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The expected value and log line of parse; true for success.
bool model(const std::string& text, const std::string& pattern, TimeModel::Fields& f, int& failureLine) {
    int32_t numbers[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    size_t i = 0;
    // Each pass takes one number, and an empty run of digits counts as 0: "-5" gives 0 and 5, and
    // an empty text gives one number. A minus sign is only a separator, so no number is negative.
    while (count < 6) {
        long long v = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            v = v * 10 + (text[i] - '0');
            // Clamping after each digit also keeps v * 10 far below the limit of long long,
            // however many digits follow.
            if (v > INT32_MAX)
                v = INT32_MAX; // a number too long for 32 bits stays at the largest value
        }
        numbers[count++] = static_cast<int32_t>(v);
        while (i < text.size() && !(text[i] >= '0' && text[i] <= '9'))
            ++i;
        // Checked after the separators are skipped, so trailing ones add no number: "1-2-" gives
        // two.
        if (i == text.size())
            break;
    }
    // In the default case the date keeps what f held on entry, and the first three numbers go
    // unused.
    switch (TimeModel::dateOrder(pattern)) {
    case 0:
        f.year = numbers[0], f.month = numbers[1], f.day = numbers[2];
        break;
    case 1:
        f.month = numbers[0], f.day = numbers[1], f.year = numbers[2];
        break;
    case 2:
        f.day = numbers[0], f.month = numbers[1], f.year = numbers[2];
        break;
    default:
        break;
    }
    // The time comes from the last three places even when the pattern has no date, so "10:20:30"
    // with "HH:mm:ss" has too few numbers and fails.
    f.hour = numbers[3];
    f.minute = numbers[4];
    f.second = numbers[5];
    const bool twelveHour = pattern.find('h') != std::string::npos;
    failureLine = 0;
    // The order decides which failure is reported: "1-1-1 13:0:0 PM" with an h pattern gives 1055,
    // before any marker is looked for.
    if (count < 6) {
        failureLine = 1049;
    } else if (twelveHour && f.hour > 12) {
        failureLine = 1055;
    } else if (twelveHour) {
        // The marker may stand anywhere in the text, in capitals only, and PM wins when both
        // occur. 5 PM becomes 17 and 12 PM stays 12, while 12 AM becomes 0.
        if (text.find("PM") != std::string::npos) {
            if (f.hour != 12)
                f.hour += 12;
        } else if (text.find("AM") != std::string::npos) {
            if (f.hour == 12)
                f.hour = 0;
        } else {
            failureLine = 1076;
        }
    }
    if (failureLine) {
        // wday and reserved keep their earlier values on failure.
        f.year = f.month = f.day = f.hour = f.minute = f.second = 0;
        return false;
    }
    TimeModel::normalize(f);
    return true;
}

std::string expectedLine(int line, const void* object) {
    const char* what = line == 1049   ? "CTime parser input information is not enough."
                       : line == 1055 ? "CTime parser input hour format is not accord with real value format."
                                      : "12 hours time point is unclear.";
    char s[256];
    std::snprintf(s, sizeof s, "[Src/Sorvo3/Time:%d] this:%p tid:%d, %s\n", line, object,
                  Olvex::Sorvo::CThread::getCurrentThreadID(), what);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::captureLog();
    FuzzSupport::Input in(data, size);
    const uint8_t pick = in.byte();
    CTime t;
    TimeModel::readFields(in, t);
    // Picks 0 to 11 choose from the table; larger ones read a pattern from the input.
    const std::string pattern = pick < kPatternCount ? kPatterns[pick] : in.text(24);
    const std::string text = in.text(256);

    // Taken before parse changes t, since the model needs the old fields that parse may leave
    // alone.
    TimeModel::Fields expected = fieldsOf(t);
    int failureLine = 0;
    const bool ok = model(text, pattern, expected, failureLine);
    FuzzSupport::capturedLog().clear();
    // The model never sees the last argument, so any value of it must give the same result.
    const bool result =
        t.parse(FuzzSupport::HeapText(text), FuzzSupport::HeapText(pattern), static_cast<int>(in.u32()));
    FUZZ_CHECK(result == ok, "parse(" + FuzzSupport::quoted(text) + ", " + FuzzSupport::quoted(pattern) + ") gave " +
                                 (result ? "true" : "false"));
    FUZZ_CHECK(fieldsOf(t) == expected, "parse(" + FuzzSupport::quoted(text) + ", " + FuzzSupport::quoted(pattern) +
                                            ") gave " + show(fieldsOf(t)) + ", expected " + show(expected));
    // Success must log nothing.
    const std::string line = ok ? std::string() : expectedLine(failureLine, &t);
    FUZZ_CHECK(FuzzSupport::capturedLog() == line, "log " + FuzzSupport::quoted(FuzzSupport::capturedLog()) + ", expected " + FuzzSupport::quoted(line));

    if (ok) {
        // Written out in full and read back, the value stays as it is.
        char buf[4 * 19 + 1];
        t.format(buf, "yyyy-MM-dd HH:mm:ss", CTime::formatKeepSeparators | CTime::formatPatternOrder);
        CTime back;
        FUZZ_CHECK(back.parse(buf, "yyyy-MM-dd HH:mm:ss", 0), "parse of " + std::string(buf));
        FUZZ_CHECK(back == t && back.wday == t.wday, std::string(buf) + " read back as " + show(fieldsOf(back)));
    }
    return 0;
}
