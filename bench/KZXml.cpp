// Loading and saving a document of about 1 MB shaped like the program's language and settings
// files, next to pugixml parsing the same text.
#include "net/KZXml.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>

namespace {

// Sections of translated texts (with Latin-1 letters, escapes and line breaks), and account
// elements with nested settings, until the text reaches the given size.
std::string MakeDocument(size_t size) {
    TKZXML doc;
    doc.Root()->SetName("colvane_language");
    TXmlNode* texts = doc.Root()->AddChild("texts");
    TXmlNode* accounts = doc.Root()->AddChild("accounts");
    int i = 0;
    size_t approx = 0;
    while (approx < size) {
        TXmlNode* form = texts->AddChild("form");
        form->Params().SetParam("name", "frmMain" + std::to_string(i));
        for (int k = 0; k < 20; ++k) {
            TXmlNode* t = form->AddChild("text", "Cr\xE9"
                                                 "er un compte n\xB0" +
                                                     std::to_string(k) + " & \xE0 bient\xF4t\r\nligne <2>");
            t->Params().SetParam("id", "LAB_ITEM_" + std::to_string(k));
            t->Params().SetParam("hint", "Astuce \"" + std::to_string(i) + "\"");
            approx += 110;
        }
        TXmlNode* account = accounts->AddChild("account");
        account->Params().SetParam("id", std::to_string(100000 + i));
        account->Params().SetParam("nickname", "Zo\xEB");
        TXmlNode* profile = account->AddChild("profile");
        for (const char* name : {"firstname", "lastname", "street", "city", "country"})
            profile->AddChild(name, "Valeur " + std::to_string(i));
        TXmlNode* font = account->AddChild("chat_appearance")->AddChild("my_default_font");
        font->Params().SetParam("name", "Verdana");
        font->Params().SetParam("size", "12");
        font->Params().SetParam("color", "clBlack");
        approx += 260;
        ++i;
    }
    return doc.SaveToText();
}

const std::string& Document() {
    static const std::string text = MakeDocument(1 << 20);
    return text;
}

void BM_KZXml_Load(benchmark::State& state) {
    const std::string& text = Document();
    TKZXML doc;
    for (auto _ : state) {
        bool ok = doc.LoadFromText(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["nodes"] = doc.AllNodes().Count();
}
BENCHMARK(BM_KZXml_Load)->Unit(benchmark::kMillisecond);

void BM_KZXml_Save(benchmark::State& state) {
    const std::string& text = Document();
    TKZXML doc;
    doc.LoadFromText(text);
    for (auto _ : state) {
        std::string out = doc.SaveToText();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KZXml_Save)->Unit(benchmark::kMillisecond);

void BM_Pugixml_Parse(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Pugixml_Parse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
