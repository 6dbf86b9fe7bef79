// Attribute text of any bytes in any code page through the converter, the escaping and the
// KML writer; the same text read as a time and as a balloon template. Input: one byte choosing
// the code page, then the text. Everything converted must be valid UTF-8, every name
// well-formed XML character data, every time the KML form of a real moment that reads back as
// itself, every template the same text again once put back together, and every balloon a
// well-formed part of its document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "export/kml/balloon_writer.h"
#include "export/kml/kml_text.h"
#include "export/kml/kml_time.h"
#include "export/kml/kml_writer.h"
#include "fuzz/fuzz_support.h"
#include "layers/attr_record.h"
#include "platform/code_page_detector.h"
#include "platform/output_file.h"
#include "platform/text_converter.h"

namespace {

using fuzzsupport::Require;

// Code pages a table may name, with a few that do not keep ASCII as it is.
constexpr std::string_view kCodePages[] = {
    "UTF-8",    "CP949",    "CP932",      "CP936",  "CP950",   "CP1252",      "CP1250",
    "CP1251",   "CP1253",   "CP1254",     "CP1257", "CP874",   "CP437",       "CP850",
    "CP852",    "CP866",    "ISO-8859-1", "EUC-KR", "GB18030", "BIG5-HKSCS",  "SHIFT_JIS",
    "UTF-16LE", "UTF-16BE", "UTF-32",     "UTF-7",  "IBM037",  "ISO-2022-JP", "KOI8-R",
};

// One writer for the whole process: its 1 MiB buffer, made anew for every input, would cost
// more than everything else the target does.
struct Writing {
    platform::COutputFile output;
    platform::CTextConverter converter;
    exporter::CKmlWriter writer{output, converter};
};

Writing& Shared() {
    static Writing writing;
    return writing;
}

// Opens the shared output at path, lets write fill it, and returns what reached the file.
template <typename Write>
std::string WriteThrough(const std::string& path, Write write) {
    Writing& w = Shared();
    Require(w.output.Open(path), "cannot open a scratch file");
    write(w.writer);
    Require(w.writer.Flush(), "cannot write a scratch file");
    Require(w.output.Commit(), "cannot commit a scratch file");
    return fuzzsupport::ReadFile(path);
}

bool Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The forms ParseKmlTime promises, as XML Schema writes them: YYYY, YYYY-MM, YYYY-MM-DD, or
// YYYY-MM-DDThh:mm:ss[.f...] with Z, +hh:mm or no zone.
bool IsKmlTimeForm(std::string_view time) {
    if (!Digits(time, 0, 4)) return false;
    if (time.size() == 4) return true;
    if (time[4] != '-' || !Digits(time, 5, 2)) return false;
    if (time.size() == 7) return true;
    if (time.size() < 10 || time[7] != '-' || !Digits(time, 8, 2)) return false;
    if (time.size() == 10) return true;
    if (time.size() < 19 || time[10] != 'T' || !Digits(time, 11, 2) || time[13] != ':' ||
        !Digits(time, 14, 2) || time[16] != ':' || !Digits(time, 17, 2)) {
        return false;
    }
    std::size_t at = 19;
    if (at < time.size() && time[at] == '.') {
        const std::size_t from = ++at;
        while (at < time.size() && time[at] >= '0' && time[at] <= '9') ++at;
        if (at == from) return false;
    }
    const std::string_view zone = time.substr(at);
    return zone.empty() || zone == "Z" ||
           (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) &&
            zone[3] == ':' && Digits(zone, 4, 2));
}

void CheckTime(std::string_view text) {
    const auto time = exporter::ParseKmlTime(text);
    if (!time) return;
    Require(IsKmlTimeForm(*time), "a time in no form KML reads");
    Require(exporter::ParseKmlTime(*time) == time, "a time that does not read back as itself");
}

// A template split and put back together gives the text it came from.
std::string Join(const exporter::BalloonTemplate& balloon) {
    std::string text;
    for (const exporter::BalloonTemplate::Piece& piece : balloon.pieces) {
        if (!piece.name.empty()) {
            text += "{" + piece.name + "}";
            continue;
        }
        for (const char c : piece.text) {
            text += c;
            if (c == '{' || c == '}') text += c;
        }
    }
    return text;
}

void CheckTemplate(std::string_view text) {
    std::string error;
    auto balloon = exporter::SplitBalloonTemplate(text, error);
    if (!balloon) {
        Require(!error.empty(), "a template refused without a reason");
        return;
    }
    if (balloon->table) {
        Require(text == "table", "a table balloon from another text");
    } else {
        Require(Join(*balloon) == text, "a template that does not put back together");
    }
    // Placeholders stand for fields 0..2 of a row of two values made of the text itself, so
    // a field past the row's end is met too.
    int field = 0;
    for (exporter::BalloonTemplate::Piece& piece : balloon->pieces) {
        if (!piece.name.empty()) piece.field = field++ % 3;
    }
    platform::CTextConverter& converter = Shared().converter;
    const exporter::CBalloonWriter writer(*balloon, nullptr, converter);
    CAttrRecord record(0);
    record.AddValue(text);
    record.AddValue("]]><x>&");
    record.ShrinkToFit();
    const std::string doc =
        WriteThrough(fuzzsupport::ScratchFile("balloon.kml"), [&](exporter::CKmlWriter& kml) {
            kml.WriteHeader();
            kml.BeginPlacemark();
            writer.Write(kml, record);
            kml.WritePoint(Point{1.5, -2.25});
            kml.EndPlacemark();
            kml.WriteFooter();
        });
    const std::string fault = fuzzsupport::XmlFault(doc);
    if (!fault.empty()) std::fprintf(stderr, "%s in:\n%s\n", fault.c_str(), doc.c_str());
    Require(fault.empty(), "a balloon broke its document");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Whatever the detector answers must read the whole sample without a replaced byte: that is
    // the condition for taking its answer at all.
    const platform::DetectedCodePage detected = platform::DetectCodePage(text);
    if (!detected.codePage.empty()) {
        platform::CTextConverter check;
        Require(check.Open(detected.codePage), "the detected code page is unknown to iconv");
        Require(fuzzsupport::IsValidUtf8(check.ToUtf8(text)), "detection gave invalid UTF-8");
        Require(check.GetReplacedBytes() == 0, "the detected code page cannot read the sample");
    }

    platform::CTextConverter& converter = Shared().converter;
    if (!converter.Open(codePage)) return 0;

    const std::string utf8 = converter.ToUtf8(text);
    Require(fuzzsupport::IsValidUtf8(utf8), "conversion gave invalid UTF-8");
    std::string escaped;
    exporter::AppendXmlText(escaped, utf8);
    Require(fuzzsupport::IsXmlCharData(escaped), "escaping gave ill-formed character data");

    const std::string doc =
        WriteThrough(fuzzsupport::ScratchFile("text.kml"), [&](exporter::CKmlWriter& writer) {
            writer.WriteHeader();
            writer.BeginPlacemark();
            writer.WriteName(text);
            writer.WritePoint(Point{1.5, -2.25});
            writer.EndPlacemark();
            writer.WriteFooter();
        });
    Require(fuzzsupport::IsCompleteKml(doc), "the writer gave a broken document");

    // WriteUtf8 carries the document's own text: valid UTF-8, every line break CR LF.
    const std::string raw =
        WriteThrough(fuzzsupport::ScratchFile("raw.txt"),
                     [&](exporter::CKmlWriter& writer) { writer.WriteUtf8(text); });
    Require(fuzzsupport::IsValidUtf8(raw), "WriteUtf8 gave invalid UTF-8");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n') Require(i > 0 && raw[i - 1] == '\r', "a bare line feed");
    }

    CheckTime(text);
    CheckTemplate(text);
    return 0;
}
