// Documents: reading an inventory workbook at the passage limit against openpyxl,
// refusing a 100,000-row workbook, reading a 1,000-page PDF against pdftotext, and the
// two calls chat makes on every message with 50 MB of stored passages.
//
// Needs /usr/bin/python3 with python3-openpyxl, pdftotext (poppler-utils) and
// Ghostscript; each comparison runs in the same program, medians of 7 repetitions.
// Compare CPU times: the other programs' figures are their own CPU time.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "base/ids.h"
#include "base/refusal.h"
#include "knowledge/knowledge.h"

// The process environment, passed unchanged to every spawned program.
extern char** environ;

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

// A function-local static, created on the first call and shared by every generated document,
// script and child output.
const fs::path& work_dir() {
    // TAVREL_BENCH_KEEP names a folder where the generated documents stay after the
    // run, to compare readers' outputs on them.
    static const fs::path dir = [] {
        if (const char* keep = std::getenv("TAVREL_BENCH_KEEP")) {
            fs::create_directories(keep);
            return fs::path(keep);
        }
        const fs::path d = fs::temp_directory_path() / ("tavrel-bench-knowledge-" + uuid4());
        // Without the keep variable, the folder is created under the temporary directory and
        // removed at program exit.
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(work_dir()); });
        return d;
    }();
    return dir;
}

// zip_source_buffer is given 0 for freep, so libzip reads the caller's data when zip_close writes
// the archive, while entries is still alive. A failure to open or close the archive throws.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open");
    for (const auto& [name, content] : entries) {
        zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

// One letter per column, so only columns 0–25 work. The workbook uses 0–7, A to H.
std::string column_name(int c) {
    return std::string(1, static_cast<char>('A' + c));
}

// An inventory as Excel writes one: shared strings, a "00000" product number, stock
// figures, three supplier columns; `products` product rows of 8 columns under a
// header, one passage each.
fs::path inventory_workbook(int products) {
    // The file is named by product count and reused when it already exists, so later benchmarks
    // and a kept folder skip building it again.
    const fs::path path = work_dir() / ("inventaire-" + std::to_string(products) + ".xlsx");
    if (fs::exists(path)) return path;
    // Indices 0–7 are the header cells. Indices 8 and 9 are shared values reused in the supplier
    // columns.
    std::vector<std::string> strings{"Description", "N° produit", "Stock",     "Min", "Max",
                                     "Tradelco",    "Guillevin",  "Westburne", "X",   "n/a"};
    std::string rows;
    rows.reserve(static_cast<std::size_t>(products) * 420);
    // s writes a shared-string cell (t="s") holding an index into strings. n writes a number with
    // a style index, where 1 is the "00000" format declared in styles.xml.
    auto s = [&](int r, int c, std::size_t index) {
        rows += "<c r=\"" + column_name(c) + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
    };
    auto n = [&](int r, int c, long value, int style) {
        rows += "<c r=\"" + column_name(c) + std::to_string(r) + "\" s=\"" + std::to_string(style) + "\"><v>" +
                std::to_string(value) + "</v></c>";
    };
    rows += "<row r=\"1\">";
    for (int c = 0; c < 8; ++c) s(1, c, static_cast<std::size_t>(c));
    rows += "</row>";
    for (int i = 0; i < products; ++i) {
        // Row 1 is the header, so product i sits on row i + 2. With 11,500 products the last row
        // is 11,501, which matches the dimension A1:H11501.
        const int r = i + 2;
        rows += "<row r=\"" + std::to_string(r) + "\">";
        strings.push_back("Disjoncteur " + std::to_string(15 + i % 50) + " A bipolaire série " + std::to_string(i));
        s(r, 0, strings.size() - 1);
        n(r, 1, 10000 + i, 1);
        n(r, 2, i % 97, 0);
        n(r, 3, 2, 0);
        n(r, 4, 20, 0);
        strings.push_back("XB-" + std::to_string(1000 + i));
        s(r, 5, strings.size() - 1);
        strings.push_back("GV-" + std::to_string(5000 + i));
        // Column G gets "X" for every tenth product and otherwise the GV code just added. Column H
        // gets "n/a" for every seventh product and otherwise that same GV code, since nothing is
        // added in between.
        s(r, 6, i % 10 == 0 ? 8 : strings.size() - 1);
        s(r, 7, i % 7 == 0 ? 9 : strings.size() - 1);
        rows += "</row>";
    }
    const std::string ns = " xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Strings are written in the order they were pushed, so each index used by s is that string's
    // position in this table.
    std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst" + ns + ">";
    for (const auto& t : strings) sst += "<si><t>" + t + "</t></si>";
    sst += "</sst>";
    write_zip(path,
              {
                  {"[Content_Types].xml",
                   R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
                  {"_rels/.rels",
                   R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
                       rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
                  {"xl/workbook.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook" + ns +
                       R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Disjoncteurs" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
                  {"xl/_rels/workbook.xml.rels",
                   R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
                       rel + R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
                       R"(sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type=")" + rel +
                       R"(styles" Target="styles.xml"/></Relationships>)"},
                  {"xl/styles.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet" + ns + R"(><numFmts count="1"><numFmt numFmtId="164" formatCode="00000"/></numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)"},
                  {"xl/sharedStrings.xml", sst},
                  {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet" + ns +
                                                   "><dimension ref=\"A1:H" + std::to_string(products + 1) +
                                                   "\"/><sheetData>" + rows + "</sheetData></worksheet>"},
              });
    return path;
}

// A text PDF of 1,000 pages of 45 lines each, made by Ghostscript.
fs::path thousand_page_pdf() {
    const fs::path path = work_dir() / "catalogue-1000.pdf";
    if (fs::exists(path)) return path;
    const fs::path ps = work_dir() / "catalogue.ps";
    std::ofstream(ps) << "%!PS\n/Helvetica findfont 10 scalefont setfont\n"
                         "1 1 1000 { /p exch def 1 1 45 { /l exch def 50 780 l 16 mul sub moveto\n"
                         "(Catalogue page ) show p 10 string cvs show ( ligne ) show l 10 string cvs show\n"
                         "( : disjoncteur XB-) show p l add 10 string cvs show ( bornier GV-6 cable 12 AWG) show } for "
                         "showpage } for\n";
    const std::string command =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + path.string() + " " + ps.string();
    // Any nonzero status from the shell or from gs throws, so the benchmark that needs the PDF
    // fails.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gs failed");
    return path;
}

// Runs a program and gives the CPU time it used (user and system) in seconds, the
// figure that compares with the CPU column of our own benchmarks on a busy machine,
// and its own output.
double run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    // Every child's standard output goes to this one file, truncated on each run, so calls must
    // not overlap.
    const fs::path out = work_dir() / "child-output.txt";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // posix_spawnp searches PATH, so a bare program name such as pdftotext is found.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
    int status = 0;
    rusage usage{};
    // wait4 returns the resource use of this child alone. Its user and system times are added
    // together.
    wait4(pid, &status, 0, &usage);
    const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    // A child that was killed or exited nonzero throws an error carrying the program's name.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    if (output != nullptr) {
        std::ifstream in(out);
        *output = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seconds;
}

void BM_ExtractInventory11500(benchmark::State& state) {
    const fs::path path = inventory_workbook(11500);
    std::size_t chunks = 0;
    // passages is the chunk count from the last iteration; every iteration reads the same file.
    for (auto _ : state) chunks = knowledge::Knowledge::extract(path).chunks.size();
    state.counters["passages"] = static_cast<double>(chunks);
    // Peak memory of a process that does nothing but this extraction.
    const pid_t pid = fork();
    if (pid == 0) {
        knowledge::Knowledge::extract(path);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ExtractInventory11500)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// openpyxl in read-only mode iterating every cell with its number format; the time is
// the CPU time Python measures around that loop (interpreter start-up left out), so
// that it compares with the CPU column of the extraction on a busy machine.
void BM_OpenpyxlIterate11500(benchmark::State& state) {
    const fs::path path = inventory_workbook(11500);
    const fs::path script = work_dir() / "iterate.py";
    // The stream is closed at the end of the statement, so the script is complete on disk before
    // Python runs it.
    std::ofstream(script) << "import sys, time, openpyxl\n"
                             "t = time.process_time()\n"
                             "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                             "n = 0\n"
                             "for ws in wb.worksheets:\n"
                             "    for row in ws.iter_rows():\n"
                             "        for c in row:\n"
                             "            v = c.value; f = c.number_format; n += 1\n"
                             "wb.close()\n"
                             "print(time.process_time() - t, n)\n";
    for (auto _ : state) {
        std::string output;
        run({"/usr/bin/python3", script.string(), path.string()}, &output);
        // stod reads the leading number, the seconds, and ignores the cell count printed after it.
        state.SetIterationTime(std::stod(output));
    }
}
BENCHMARK(BM_OpenpyxlIterate11500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// 100,000 rows, the most a sheet may have: refused once its passages pass 12,000,
// without reading the rest of the sheet.
void BM_Refuse100000Rows(benchmark::State& state) {
    // 99,999 products plus the header row make 100,000 rows.
    const fs::path path = inventory_workbook(99999);  // and the header row
    for (auto _ : state) {
        try {
            // If extraction finishes, the benchmark reports an error. A Refusal with another
            // message is reported as an error too, and any other exception propagates.
            knowledge::Knowledge::extract(path);
            state.SkipWithError("not refused");
        } catch (const Refusal& e) {
            if (std::string_view(e.what()) != knowledge::TOO_LONG) state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_Refuse100000Rows)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_ExtractPdf1000Pages(benchmark::State& state) {
    const fs::path path = thousand_page_pdf();
    std::size_t chunks = 0;
    for (auto _ : state) chunks = knowledge::Knowledge::extract(path).chunks.size();
    state.counters["passages"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ExtractPdf1000Pages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_Pdftotext1000Pages(benchmark::State& state) {
    const fs::path path = thousand_page_pdf();
    // The "-" output sends the text to standard output, which run captures in its file. The
    // iteration time is pdftotext's own CPU seconds.
    for (auto _ : state) state.SetIterationTime(run({"pdftotext", path.string(), "-"}));
}
BENCHMARK(BM_Pdftotext1000Pages)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// A workspace with 50 MB of stored passages: three long text documents and the
// inventory, read once before timing.
struct ChatWorkspace {
    // Members are initialized in declaration order: the store needs dir, and the knowledge base
    // needs both the store and dir.
    fs::path dir = work_dir() / "workspace";
    store::Store store{dir / "tavrel.sqlite3"};
    knowledge::Knowledge base{store, dir};
    std::size_t passage_bytes = 0;

    ChatWorkspace() {
        // A fixed seed makes the three documents identical on every run.
        std::mt19937 random(7);
        const std::vector<std::string> words{"disjoncteur",  "câble",   "bornier", "panneau", "tension", "moteur",
                                             "interrupteur", "fusible", "gaine",   "conduit", "boîte",   "prise"};
        for (int d = 0; d < 3; ++d) {
            std::string text;
            // Each document has 10,000 lines of at least 1,650 bytes. That is at least 3 × 10,000
            // × 1,650 = 49.5 MB of text in all.
            for (int line = 0; line < 10000; ++line) {
                std::string l;
                while (l.size() < 1650) {
                    l += words[random() % words.size()];
                    // About one word in nine is followed by a REF- code below 100,000.
                    l += random() % 9 == 0 ? " REF-" + std::to_string(random() % 100000) + " " : " ";
                }
                text += l + "\n";
            }
            base.import_bytes("notes-" + std::to_string(d) + ".txt", text);
        }
        std::ifstream in(inventory_workbook(11500), std::ios::binary);
        // The inventory is imported from the bytes of its file, alongside the three text
        // documents.
        base.import_bytes("inventaire.xlsx", std::string(std::istreambuf_iterator<char>(in), {}));
        // passage_bytes adds up the text of every chunk stored in document records, and is
        // reported as passage_MB.
        for (const auto& r : store.list("document"))
            for (const auto& c : r.at("chunks").as_array()) passage_bytes += c.at("text").as_string().size();
        // One call made before any timing, so the first timed question does not include that first
        // pass over the stored passages.
        base.product_answer("lecture");
    }
};

ChatWorkspace& chat_workspace() {
    // Built on first use, inside a benchmark but before its timed loop, and shared with the other
    // chat benchmark.
    static ChatWorkspace w;
    return w;
}

void BM_ChatProductAnswer(benchmark::State& state) {
    auto& w = chat_workspace();
    // Both codes exist in the 11,500-product inventory: XB-12345 is product 11,345 and GV-9000 is
    // product 4,000.
    for (auto _ : state) benchmark::DoNotOptimize(w.base.product_answer("Où se trouve le XB-12345 ? et le GV-9000"));
    state.counters["passage_MB"] = static_cast<double>(w.passage_bytes) / 1e6;
}
BENCHMARK(BM_ChatProductAnswer)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_ChatContext(benchmark::State& state) {
    auto& w = chat_workspace();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.base.context("Quel câble pour le disjoncteur XB-12345 du panneau ?"));
    state.counters["passage_MB"] = static_cast<double>(w.passage_bytes) / 1e6;
}
BENCHMARK(BM_ChatContext)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
