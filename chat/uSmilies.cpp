#include "chat/uSmilies.h"

#include "chat/uChatText.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"

#include <algorithm>
#include <bitset>
#include <mutex>

namespace {

const char* const ColvaneCodes[] = {
    ":smile:",   ":razz:",    ":roll:",    ":lol:",      ":love:",     ":rotwerd:",   ":grin:",
    ":cool:",    ":piep:",    ":wink:",    ":rauch:",    ":sad:",      ":wow:",       ":kratz:",
    ":flower:",  ":knuddel:", ":peitsch:", ":boese:",    ":autsch:",   ":respekt:",   ":nixweiss:",
    ":schreck:", ":devil:",   ":angel:",   ":sunshine:", ":boese2:",   ":boese3:",    ":boese4:",
    ":boese5:",  ":angry:",   ":rambo:",   ":amok:",     ":love2:",    ":kiss:",      ":kiss2:",
    ":kiss3:",   ":bounce:",  ":dance:",   ":ghost:",    ":welcome:",  ":goodnight:", ":dafuer:",
    ":dagegen:", ":fuckyou:", ":fuckme:",  ":shit:",     ":birthday:", ":birthday2:", ":kotz:",
    ":ficken:",  ":wichs:",   ":fuck:",    ":blasen:"};
constexpr int ColvaneStripCount = 18;
constexpr int ColvanePaletteCount = 31;

// Both ends of a Colvane chat are ours, so the text smileys everyone types show as the pictures
// that mean the same: the alternative codes of five entries.
struct TColvaneTextSmiley {
    const char* Code;
    const char* Alt1;
    const char* Alt2;
};
const TColvaneTextSmiley ColvaneTextSmileys[] = {{":smile:", ":-)", ":)"},
                                                 {":razz:", ":-P", ":P"},
                                                 {":grin:", ":-D", ":D"},
                                                 {":wink:", ";-)", ";)"},
                                                 {":sad:", ":-(", ":("}};

struct TIcqRow {
    const char* Code;
    const char* Alt1;
    const char* Alt2;
    const char* File;
    uint8_t Strip;
    uint8_t Palette;
};
const TIcqRow IcqRows[] = {
    {":-\\", "&lt;##icqimage0003&gt;", "", "icq_12.gif", 11, 12},
    {"O:-)", "&lt;##icqimage000e&gt;", "", "icq_10.gif", 8, 10},
    {":-)", "&lt;##icqimage0000&gt;", ":)", "icq_1.gif", 1, 1},
    {":-(", "&lt;##icqimage0004&gt;", ":(", "icq_2.gif", 2, 2},
    {";-)", "&lt;##icqimage0008&gt;", ";)", "icq_3.gif", 3, 3},
    {":-P", "&lt;##icqimage000c&gt;", ":P", "icq_4.gif", 4, 4},
    {"*JOKINGLY*", "&lt;##icqimage0014&gt;", "", "icq_5.gif", 5, 5},
    {":'(", "&lt;##icqimage0007&gt;", "", "icq_6.gif", 6, 6},
    {":-D", "&lt;##icqimage000f&gt;", ":D", "icq_14.gif", 7, 14},
    {":-<", "&lt;##icqimage000a&gt;", ":<", "icq_9.gif", 9, 9},
    {":-X", "&lt;##icqimage000b&gt;", ":X", "icq_11.gif", 10, 11},
    {"=-O", "&lt;##icqimage0001&gt;", "", "icq_16.gif", 12, 16},
    {"*TIRED*", "TIRED*", "", "icq_19.gif", 13, 19},
    {":-!", "&lt;##icqimage0006&gt;", ":!", "icq_20.gif", 14, 20},
    {"]:->", ":->", ":>", "icq_23.gif", 15, 23},
    {"@}->--", "}->--", "", "icq_24.gif", 16, 24},
    {"*THUMBS UP*", "THUMBS UP*", "", "icq_26.gif", 17, 26},
    {":-*", "&lt;##icqimage0005&gt;", ":*", "icq_8.gif", 18, 8},
    {"*KISSED*", "KISSED*", "", "icq_7.gif", 255, 7},
    {">:o", "&lt;##icqimage0009&gt;", "", "icq_13.gif", 255, 13},
    {":-|", "&lt;##icqimage0002&gt;", ":|", "icq_15.gif", 255, 15},
    {"8-)", "&lt;##icqimage000d&gt;", "8)", "icq_17.gif", 255, 17},
    {"[:-}", ":-}", ":}", "icq_18.gif", 255, 18},
    {"*STOP*", "&lt;##icqimage0010&gt;", "", "icq_21.gif", 255, 21},
    {"*KISSING*", "KISSING*", "", "icq_22.gif", 255, 22},
    {"@=", "", "", "icq_25.gif", 255, 25},
    {"*DRINK*", "DRINK*", "", "icq_27.gif", 255, 27},
    {"*IN LOVE*", "IN LOVE*", "", "icq_28.gif", 255, 28},
};

const char* const MsnCodes[] = {
    ":-)",  ":-D", ":-O",  ":-P",   ";-)",  ":-(",  "8o|",   ":-@",  "8-)",  ":'(",  ":-S",  ":-$",  ":-|",
    ":-*",  ":-#", "(H)",  "<:o)",  "(A)",  "+o(",  "(brb)", "(6)",  "(Y)",  "(N)",  "(X)",  "(Z)",  "(L)",
    "(U)",  "(K)", "(P)",  "(G)",   "(%)",  "(F)",  "(W)",   "(D)",  "(B)",  "(C)",  "(^)",  "(pi)", "(||)",
    "(M)",  "(@)", "(sn)", "(bah)", "(tu)", "(&)",  ":-[",   "(?)",  "({)",  "(})",  "(pl)", "(I)",  "(8)",
    "(ip)", "(S)", "(*)",  "(R)",   "(#)",  "(li)", "(st)",  "(um)", "(co)", "(mp)", "(T)",  "(E)",  "(ap)",
    "(au)", "(~)", "(O)",  "(so)",  "(ci)", "(yn)", "(h5)",  "(xx)", "(mo)"};

struct TMsnExtra {
    const char* Code;
    const char* Alt1;
    const char* Alt2;
    uint8_t Strip;
};
const TMsnExtra MsnExtras[] = {{":-)", ":)", "", 1}, {":-D", ":D", ":>", 2}, {":-O", ":o", "", 3},
                               {":-P", ":P", "", 4}, {";-)", ";)", "", 5},   {":-(", ":(", ":<", 6},
                               {":-@", ":@", "", 7}, {":'(", "", "", 8},     {":-S", ":s", "", 9},
                               {":-$", "", "", 10},  {":-|", ":|", "", 11},  {"(H)", "", "", 12},
                               {"(A)", "", "", 13},  {"+o(", "", "", 14},    {"(6)", "", "", 15},
                               {"(Y)", "", "", 16},  {"(N)", "", "", 17},    {"(K)", "", "", 18},
                               {"8o|", "", "", 19},  {"8-)", "", "", 20},    {":-#", "", "", 21}};

std::mutex FoldersLock;
std::string SmileyFolderSetting, BackgroundFolderSetting;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The codes of one network as a trie over lower-case bytes of their markup form, each with its
// priority (table order, then main code before the alternatives) and its picture.
class TSmileyMatcher {
public:
    explicit TSmileyMatcher(uint8_t network) {
        const TSmilieList& table = SmilieTable(network);
        FNodes.emplace_back();
        for (int i = 0; i < table.Count(); ++i) {
            const TSmilie* s = table.GetItem(i);
            AddCode(s->Code, s->FileName);
            if (network != SmileyNetworkColvane) {
                AddCode(s->AltCode1, s->FileName);
                AddCode(s->AltCode2, s->FileName);
            }
        }
        if (network == SmileyNetworkColvane) {
            // The short text codes come after every named code: ":piep:" stays the bird, not ":P"
            // followed by "iep:".
            for (int i = 0; i < table.Count(); ++i) {
                const TSmilie* s = table.GetItem(i);
                AddCode(s->AltCode1, s->FileName);
                AddCode(s->AltCode2, s->FileName);
            }
            for (int n = 1; n <= 10; ++n)
                AddCode(":c" + std::to_string(n) + ":", "c" + std::to_string(n) + ".gif");
        }
    }

    std::string Replace(std::string_view text, std::string_view folder) const;

private:
    struct TNode {
        std::vector<std::pair<char, int>> Edges;
        int Code = -1; // index into FFiles, which is also the priority
    };

    void AddCode(const std::string& code, const std::string& file) {
        if (code.empty())
            return;
        // Codes are matched in the form they take in transcript markup (":-<" as ":-&lt;").
        const std::string form = SanitizeReceivedText(code);
        int node = 0;
        for (char raw : form) {
            const char c = Lower(raw);
            const auto& edges = FNodes[size_t(node)].Edges;
            auto it = std::find_if(edges.begin(), edges.end(), [c](const auto& e) { return e.first == c; });
            if (it != edges.end()) {
                node = it->second;
                continue;
            }
            FNodes.emplace_back(); // invalidates edges
            FNodes[size_t(node)].Edges.emplace_back(c, int(FNodes.size() - 1));
            node = int(FNodes.size() - 1);
        }
        if (FNodes[node].Code < 0) {
            FNodes[node].Code = int(FFiles.size());
            FFirst.set(static_cast<unsigned char>(Lower(form[0])));
        }
        FFiles.push_back(file); // a repeated code keeps its first (higher) priority
    }

    std::vector<TNode> FNodes;
    std::vector<std::string> FFiles;
    std::bitset<256> FFirst;
};

// The end of the tag at text[i] ('<'); for a link, the end of the whole link, since nothing inside
// a link is replaced (its text is the address). npos when the "<" opens no tag.
size_t SkipMarkup(std::string_view text, size_t i) {
    const size_t close = text.find('>', i);
    if (close == std::string_view::npos)
        return std::string_view::npos;
    const size_t n = text.size();
    const bool link = i + 2 < n && Lower(text[i + 1]) == 'a' && (text[i + 2] == ' ' || text[i + 2] == '>');
    if (!link)
        return close + 1;
    for (size_t k = text.find('<', close); k != std::string_view::npos && k + 3 < n;
         k = text.find('<', k + 1))
        if (text[k + 1] == '/' && Lower(text[k + 2]) == 'a' && text[k + 3] == '>')
            return k + 4;
    return n;
}

// The length of the entity at text[i] ('&'), 0 when it is none.
size_t EntityLength(std::string_view text, size_t i) {
    size_t k = i + 1;
    while (k < text.size() && k - i <= 12 &&
           ((text[k] >= '0' && text[k] <= '9') || (Lower(text[k]) >= 'a' && Lower(text[k]) <= 'z') ||
            text[k] == '#'))
        ++k;
    return k < text.size() && text[k] == ';' && k > i + 1 ? k + 1 - i : 0;
}

std::string TSmileyMatcher::Replace(std::string_view text, std::string_view folder) const {
    struct TMatch {
        size_t Start, Length;
        int Code;
    };
    std::vector<TMatch> found;
    bool overlaps = false;
    size_t lastEnd = 0;
    // Codes hold only whole entities, so a match that starts on a unit (a character or an entity)
    // also ends on one; starts inside an entity are skipped.
    for (size_t i = 0; i < text.size();) {
        const char first = text[i];
        if (first == '<') {
            const size_t end = SkipMarkup(text, i);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        const size_t entity = first == '&' ? EntityLength(text, i) : 0;
        if (FFirst.test(static_cast<unsigned char>(Lower(first)))) {
            int node = 0;
            for (size_t j = i; j < text.size() && text[j] != '<'; ++j) {
                const char c = Lower(text[j]);
                int next = -1;
                for (const auto& e : FNodes[size_t(node)].Edges)
                    if (e.first == c) {
                        next = e.second;
                        break;
                    }
                if (next < 0)
                    break;
                node = next;
                if (FNodes[size_t(node)].Code >= 0) {
                    overlaps = overlaps || i < lastEnd;
                    found.push_back({i, j + 1 - i, FNodes[size_t(node)].Code});
                    lastEnd = std::max(lastEnd, j + 1);
                }
            }
        }
        i += entity ? entity : 1;
    }
    if (found.empty())
        return std::string(text);
    std::vector<TMatch> accepted;
    if (!overlaps) {
        accepted = std::move(found);
    } else {
        // Earlier codes first; within a code, left to right, as a replace-all would take them.
        std::stable_sort(found.begin(), found.end(),
                         [](const TMatch& a, const TMatch& b) { return a.Code < b.Code; });
        std::vector<uint8_t> taken(text.size(), 0);
        for (const TMatch& m : found) {
            const auto from = taken.begin() + long(m.Start), to = from + long(m.Length);
            if (std::find(from, to, uint8_t(1)) != to)
                continue;
            std::fill(from, to, uint8_t(1));
            accepted.push_back(m);
        }
        std::sort(accepted.begin(), accepted.end(),
                  [](const TMatch& a, const TMatch& b) { return a.Start < b.Start; });
    }
    std::vector<std::string> pictures(FFiles.size());
    std::string out;
    out.reserve(text.size() + accepted.size() * (folder.size() + 24));
    size_t pos = 0;
    for (const TMatch& m : accepted) {
        out.append(text.substr(pos, m.Start - pos));
        std::string& picture = pictures[size_t(m.Code)];
        if (picture.empty())
            picture = SmileyPictureMarkup(folder, FFiles[size_t(m.Code)]);
        out += picture;
        pos = m.Start + m.Length;
    }
    out.append(text.substr(pos));
    return out;
}

const TSmileyMatcher& Matcher(uint8_t network) {
    static const TSmileyMatcher colvane(SmileyNetworkColvane), icq(SmileyNetworkIcq), msn(SmileyNetworkMsn);
    return network == SmileyNetworkIcq ? icq : network == SmileyNetworkMsn ? msn : colvane;
}

std::string ThreeDigits(int n) {
    std::string s = std::to_string(n);
    return std::string(3 - std::min<size_t>(3, s.size()), '0') + s;
}

} // namespace

const TSmilie* TSmilieList::GetItem(int index) const {
    return index >= 0 && index < Count() ? &FItems[size_t(index)] : nullptr;
}

int TSmilieList::IndexOfStripPos(int pos) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].StripPos == pos)
            return i;
    return -1;
}

int TSmilieList::IndexOfPalettePos(int pos) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].PalettePos == pos)
            return i;
    return -1;
}

void TSmilieList::FillTable(uint8_t network) {
    Clear();
    if (network == SmileyNetworkColvane) {
        int index = 0;
        for (const char* code : ColvaneCodes) {
            TSmilie s;
            s.Code = code;
            s.FileName = std::string(code).substr(1, std::string(code).size() - 2) + ".gif";
            for (const TColvaneTextSmiley& text : ColvaneTextSmileys)
                if (s.Code == text.Code) {
                    s.AltCode1 = text.Alt1;
                    s.AltCode2 = text.Alt2;
                }
            if (index < ColvaneStripCount)
                s.StripPos = uint8_t(index + 1);
            else if (index < ColvaneStripCount + ColvanePaletteCount)
                s.PalettePos = uint8_t(index - ColvaneStripCount + 1);
            Add(std::move(s));
            ++index;
        }
    } else if (network == SmileyNetworkIcq) {
        for (const TIcqRow& row : IcqRows)
            Add(TSmilie{row.File, row.Code, row.Alt1, row.Alt2, row.Strip, row.Palette});
    } else if (network == SmileyNetworkMsn) {
        int k = 0;
        for (const char* code : MsnCodes) {
            TSmilie s;
            s.Code = code;
            s.FileName = "msn_" + ThreeDigits(k + 1) + ".gif";
            s.PalettePos = uint8_t(k + 1);
            for (const TMsnExtra& extra : MsnExtras)
                if (s.Code == extra.Code) {
                    s.AltCode1 = extra.Alt1;
                    s.AltCode2 = extra.Alt2;
                    s.StripPos = extra.Strip;
                }
            Add(std::move(s));
            ++k;
        }
    }
}

const TSmilieList& SmilieTable(uint8_t network) {
    static const TSmilieList tables[3] = {[] {
                                              TSmilieList l;
                                              l.FillTable(SmileyNetworkColvane);
                                              return l;
                                          }(),
                                          [] {
                                              TSmilieList l;
                                              l.FillTable(SmileyNetworkIcq);
                                              return l;
                                          }(),
                                          [] {
                                              TSmilieList l;
                                              l.FillTable(SmileyNetworkMsn);
                                              return l;
                                          }()};
    if (network == SmileyNetworkIcq || network == SmileyNetworkMsn)
        return tables[network - 1];
    return tables[0];
}

std::string SmileyFolder() {
    std::lock_guard<std::mutex> lock(FoldersLock);
    return SmileyFolderSetting.empty() ? AppDataFolder() + "Images/Smilies/" : SmileyFolderSetting;
}

void SetSmileyFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FoldersLock);
    SmileyFolderSetting = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string BackgroundFolder() {
    std::lock_guard<std::mutex> lock(FoldersLock);
    return BackgroundFolderSetting.empty() ? AppDataFolder() + "Images/Backgrounds/"
                                           : BackgroundFolderSetting;
}

void SetBackgroundFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FoldersLock);
    BackgroundFolderSetting = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string SmileyPictureMarkup(std::string_view folder, std::string_view fileName) {
    return "<IMG SRC=\"" + EscapeHtml(folder) + EscapeHtml(fileName) + "\">";
}

std::string ReplaceSmileys(std::string_view markup, uint8_t network, std::string_view folder) {
    return Matcher(network).Replace(markup, folder);
}

std::string ReplaceSmileys(std::string_view markup, uint8_t network) {
    return ReplaceSmileys(markup, network, SmileyFolder());
}

std::string BuildPalettePage(const TSmilieList& table) {
    const bool msn = table.Count() > 0 && table.GetItem(0)->FileName.rfind("msn_", 0) == 0;
    const int perRow = msn ? 15 : 7;
    std::vector<std::string> lines = {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
                                      "<html>",
                                      "<head>",
                                      "<title>Smilies</title>",
                                      "</head>",
                                      "<body onContextmenu=\"return false\">",
                                      "<body>",
                                      "<table>"};
    int column = 0;
    bool rowOpen = false;
    for (int i = 1; i <= table.Count(); ++i) {
        if (column == 0) {
            lines.push_back("<tr>");
            rowOpen = true;
        }
        const TSmilie* s = table.GetItem(table.IndexOfPalettePos(i));
        if (!s)
            break;
        const std::string code = EscapeHtml(s->Code);
        const std::string target = s->Code == "O:-)" ? "_" + code : code;
        lines.push_back("<td><a href=\"" + target + "\" name=\"" + code + "\"><img src=\"" +
                        EscapeHtml(s->FileName) + "\" border=\"0\" alt=\"" + code + "\"></a></td>");
        if (++column == perRow) {
            lines.push_back("</tr>");
            column = 0;
            rowOpen = false;
        }
    }
    if (rowOpen)
        lines.push_back("</tr>");
    lines.push_back("</table></body></html>");
    std::string page;
    for (const std::string& line : lines)
        page += line + "\r\n";
    return page;
}

bool WritePalettePage(const TSmilieList& table, const std::string& folder) {
    return WriteFileAtomic(folder + PalettePageName, BuildPalettePage(table));
}

std::string PaletteLinkCode(const TSmilieList& table, std::string_view link) {
    for (int i = 0; i < table.Count(); ++i) {
        const TSmilie* s = table.GetItem(i);
        if (s->PalettePos == NoSmileyPos)
            continue;
        if (link == s->Code ||
            (link.size() == s->Code.size() + 1 && link[0] == '_' && link.substr(1) == s->Code))
            return s->Code;
    }
    return {};
}

std::vector<std::string> StartupSmileyNames() {
    std::vector<std::string> names;
    for (const char* code : ColvaneCodes)
        names.push_back(std::string(code).substr(1, std::string(code).size() - 2));
    for (int i = 1; i <= 28; ++i)
        names.push_back("icq_" + std::to_string(i));
    for (int i = 1; i <= 74; ++i)
        names.push_back("msn_" + ThreeDigits(i));
    return names;
}
