#pragma once

// Documents for the reader tests: the committed fixtures (made by LibreOffice and
// Ghostscript) and small ZIP containers written here with libzip, for the shapes an
// office program does not produce (damaged, lying or hostile files).

#include <zip.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace tavrel::testing {

// The sentence of the Refusal that `f` raises, or "(no refusal)".
inline std::string refusal_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Refusal& e) {
        return e.what();
    }
    return "(no refusal)";
}

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVREL_KNOWLEDGE_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A ZIP archive of the given entries (name, content), deflated, held in memory.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
    zip_source_keep(buffer);
    for (const auto& [name, content] : entries) {
        zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const auto size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// A workbook of one sheet "Feuille" whose <sheetData> (and whatever comes before it in
// the worksheet) is `sheet_body`, with these shared strings and workbookPr.
inline std::string make_xlsx(const std::string& sheet_body, const std::vector<std::string>& shared = {},
                             const std::string& workbook_pr = "", const std::string& styles = "") {
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rns = R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    std::string strings = "<sst" + ns + ">";
    for (const auto& s : shared) strings += "<si><t>" + s + "</t></si>";
    strings += "</sst>";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::vector<std::pair<std::string, std::string>> entries{
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
             rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml", "<workbook" + ns + rns + ">" + workbook_pr +
                                R"(<sheets><sheet name="Feuille" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
             rel + R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
             R"(sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type=")" + rel +
             R"(styles" Target="/xl/styles.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml", strings},
        {"xl/styles.xml", "<styleSheet" + ns + ">" + styles + "</styleSheet>"},
        {"xl/worksheets/sheet1.xml", "<worksheet" + ns + ">" + sheet_body + "</worksheet>"},
    };
    return make_zip(entries);
}

// Rewrites every declared uncompressed size of the archive (local headers and central
// directory) to `size`, leaving the compressed data as it is.
inline std::string with_declared_size(std::string zip, std::uint32_t size) {
    auto patch = [&](const char* signature, std::size_t offset) {
        for (auto pos = zip.find(signature); pos != std::string::npos; pos = zip.find(signature, pos + 4))
            std::memcpy(zip.data() + pos + offset, &size, 4);  // little-endian, as ZIP wants
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    return zip;
}

}  // namespace tavrel::testing
