/*
 * Extracts an app's names, description, colour, manifest and icon links from the head of an HTML
 * page. PageHead::parse lets libxml2 build a tree, has collect flatten it into a list in document
 * order, finds the base address in one pass and fills the fields in a second. Order matters in
 * that list, since for all fields but the icons the first usable value wins. The list holds bare
 * pointers into the tree, so the document must stay alive until parsing ends.
 */
#include "tools/tavrin/PageHead.h"

#include <libxml/HTMLparser.h>

#include <memory>
#include <sstream>

#include "src/base/Text.h"

namespace tavrin::tool {
namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// libxml2 returns a copy that the caller must free with xmlFree. An attribute that is present but
// empty gives an empty string, not nullopt, and parse depends on the difference.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string nodeName(xmlNode* node) {
    return asciiLowercased(reinterpret_cast<const char*>(node->name));
}

// Gathers the text of all descendants, again as a copy to be freed.
std::string textOf(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return "";
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// rel is a set of space-separated, case-insensitive tokens.
bool relHas(const std::string& rel, std::string_view token) {
    std::istringstream tokens(asciiLowercased(rel));
    std::string each;
    while (tokens >> each) {
        if (each == token)
            return true;
    }
    return false;
}

// A blank value does not take the slot, so an empty title followed by a real one yields the real
// one.
void setOnce(std::optional<std::string>& slot, const std::optional<std::string>& value) {
    if (slot || !value)
        return;
    auto text = collapseWhitespace(*value);
    if (!text.empty())
        slot = text;
}

// Walks siblings in a loop and children by recursion, adding a parent before its children, which
// gives document order. Null is a valid start and adds nothing.
void collect(xmlNode* first, std::vector<xmlNode*>& elements) {
    for (auto* node = first; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        elements.push_back(node);
        // The body's content says nothing about the app; only the head (and what the parser
        // moved out of it) counts, so stop at the body's children.
        if (nodeName(node) != "body")
            collect(node->children, elements);
    }
}

}  // namespace

// The cast keeps UTF-8 intact: where char is signed, bytes from 0x80 up are negative and would
// otherwise count as control characters. " My\n  App " becomes "My App".
std::string collapseWhitespace(std::string_view text) {
    std::string result;
    bool space = false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '\x7f') {
            space = !result.empty();
            continue;
        }
        if (space)
            result += ' ';
        space = false;
        result += c;
    }
    return result;
}

PageHead PageHead::parse(std::string_view html, const Url& documentUrl) {
    PageHead head;
    if (html.empty())
        return head;
    // Without a declared charset the parser would read bytes as Latin-1; text that is valid UTF-8
    // is UTF-8 (or plain ASCII) in practice, and anything else is left to the page's declaration.
    std::unique_ptr<xmlDoc, DocumentFree> document(htmlReadMemory(
        html.data(), static_cast<int>(html.size()), documentUrl.text().c_str(),
        isValidUtf8(html) ? "UTF-8" : nullptr,
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!document)
        return head;
    std::vector<xmlNode*> elements;
    collect(xmlDocGetRootElement(document.get()), elements);

    // The base is settled in its own pass because a link may stand before the base element and
    // still has to be resolved against it.
    Url base = documentUrl;
    for (auto* element : elements) {
        if (nodeName(element) != "base")
            continue;
        if (auto href = attribute(element, "href")) {
            if (auto resolved = documentUrl.resolve(*href))
                base = *resolved;
            // Only the first base that has an href counts. If that href can't be resolved, the
            // document's own address stays in use and later ones are not tried.
            break;
        }
    }

    for (auto* element : elements) {
        auto name = nodeName(element);
        if (name == "title") {
            setOnce(head.title, textOf(element));
        } else if (name == "meta") {
            auto content = attribute(element, "content");
            auto metaName = asciiLowercased(attribute(element, "name").value_or(""));
            auto property = asciiLowercased(attribute(element, "property").value_or(""));
            if (metaName == "application-name") {
                setOnce(head.applicationName, content);
            } else if (metaName == "apple-mobile-web-app-title") {
                setOnce(head.appleTitle, content);
            } else if (metaName == "description") {
                setOnce(head.description, content);
            } else if (metaName == "theme-color" && !attribute(element, "media")) {
                // A colour for one colour scheme only (media="(prefers-color-scheme: dark)")
                // does not describe the app as a whole.
                setOnce(head.themeColor, content);
            }
            // Tested apart from the name chain, since one meta element may carry both name and
            // property.
            if (property == "og:site_name")
                setOnce(head.siteName, content);
        } else if (name == "link") {
            auto rel = attribute(element, "rel").value_or("");
            auto href = attribute(element, "href");
            if (!href)
                continue;
            // A relative href is resolved against the base found above; a link that can't be
            // resolved is skipped.
            auto url = base.resolve(collapseWhitespace(*href));
            if (!url)
                continue;
            // Only the first manifest link that resolves is kept.
            if (relHas(rel, "manifest") && !head.manifest) {
                // Matching is by whole token: "shortcut icon" contains icon, but apple-touch-icon
                // is a token of its own and needs its own test. Icons are all kept, in page order
                // and with duplicates.
                head.manifest = *url;
            } else if (relHas(rel, "icon") || relHas(rel, "apple-touch-icon")) {
                head.icons.push_back({*url, attribute(element, "sizes").value_or(""),
                                      asciiLowercased(attribute(element, "type").value_or(""))});
            }
        }
    }
    return head;
}

}  // namespace tavrin::tool
