/*
 * Builds a configuration document in memory with TinyXML and prints it. The save methods attach
 * values to an element as <Class.Property> children. Resources go under the Resources element and
 * are referred to by ResourceReference elements, whose Value holds a placeholder until
 * nameReferences gives each unnamed resource a unique name at print time. addObject records which
 * element each engine object became, so a later write can refer to it instead of repeating it.
 */
#include "vx/xmlserializer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "vx/crs.h"
#include "vx/engineobject.h"
#include "vx/palette.h"
#include "vx/runtime.h"
#include "vx/xmlparsercontext.h"

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8SequenceAt(const std::string& text, size_t i) {
    // Reads past the end as 0, which is outside every allowed range, so a truncated sequence is
    // rejected.
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1 and F5 to FF never start a valid sequence. The narrowed second-byte ranges reject
    // overlong forms after E0 and F0, surrogates after ED, and code points above U+10FFFF after
    // F4.
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) { n = 3; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    else return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// The document is declared UTF-8, but values read from a file without a declaration may
// hold other bytes. Written raw, a stray lead byte makes the reader swallow the markup after
// it and the file cannot be read back; such bytes are taken as Latin-1 instead.
std::string asUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8SequenceAt(text, i);
        if (n) {
            out.append(text, i, n);
            i += n;
        } else {
            const unsigned char b = static_cast<unsigned char>(text[i++]);
            // Maps the byte as a Latin-1 code point to two bytes: a lone 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace

VxXmlSerializer::VxXmlSerializer() {
    // The document owns every linked node; root_ and resources_ stay valid for the serializer's
    // lifetime.
    doc_.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    root_ = new TiXmlElement("Configuration");
    root_->SetAttribute("Version", VxXmlParserContext::formatVersionText(VxXmlParserContext::kCurrentFormatVersion).str());
    doc_.LinkEndChild(root_);
    resources_ = new TiXmlElement("Resources");
    root_->LinkEndChild(resources_);
}

void VxXmlSerializer::saveStringProperty(TiXmlElement* element, const char* name, const VxString& value) {
    // Always writes a new child element with text, never an attribute.
    TiXmlElement* p = propertyElement(element, name);
    p->LinkEndChild(new TiXmlText(value.str()));
}

std::string VxXmlSerializer::doubleText(double value) {
    char text[40];
    // Uses the fewest digits from 15 to 17 that read back to the same double: 0.1 stops at 15
    // digits as "0.1". A value no precision reproduces keeps the 17-digit text.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void VxXmlSerializer::saveDoubleProperty(TiXmlElement* element, const char* name, double value) {
    saveStringProperty(element, name, doubleText(value));
}

void VxXmlSerializer::saveStringsProperty(TiXmlElement* element, const char* name,
                                          const std::vector<VxString>& values) {
    auto* list = new TiXmlElement("Strings");
    for (const VxString& v : values) {
        auto* s = new TiXmlElement("String");
        s->LinkEndChild(new TiXmlText(v.str()));
        list->LinkEndChild(s);
    }
    placeElement(element, name, list);
}

void VxXmlSerializer::saveColorProperty(TiXmlElement* element, const char* name, const VxColor& color) {
    auto* c = new TiXmlElement("Color");
    c->SetAttribute("Red", color.r);
    c->SetAttribute("Green", color.g);
    c->SetAttribute("Blue", color.b);
    c->SetAttribute("Alpha", color.a);
    placeElement(element, name, c);
}

void VxXmlSerializer::saveCrsProperty(TiXmlElement* element, const char* name, const VxRef<VxCrs>& crs) {
    // A null crs writes nothing. A predefined or already-resourced Crs is written as a reference
    // instead of in full.
    if (!crs || writePredefinedOrReference(crs.get(), nullptr, element, name)) return;
    auto* c = new TiXmlElement("Crs");
    c->SetAttribute("Value", crs->id().str());
    placeElement(element, name, c);
}

void VxXmlSerializer::addObject(const VxEngineObject* object, TiXmlElement* element) {
    // Null arguments are ignored; a repeated object is remapped to the newer element.
    if (object && element) objects_[object] = element;
}

TiXmlElement* VxXmlSerializer::findObject(const VxEngineObject* object) const {
    auto it = objects_.find(object);
    return it == objects_.end() ? nullptr : it->second;
}

void VxXmlSerializer::addReference(TiXmlElement* reference, TiXmlElement* resource) {
    if (reference && resource) references_.emplace_back(reference, resource);
}

void VxXmlSerializer::writeAsResource(TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
                                      TiXmlElement* element) {
    // Without a resources element the object is written in place under the property.
    if (!resources) {
        placeElement(parent, propertyName, element);
        return;
    }
    if (parent) {
        auto* ref = new TiXmlElement("ResourceReference");
        ref->SetAttribute("Value", "RefName");
        // An empty Name marks the resource for nameReferences to name; the placeholder reference
        // is rewritten then.
        element->SetAttribute("Name", "");
        placeElement(parent, propertyName, ref);
        addReference(ref, element);
    }
    resources->LinkEndChild(element);
}

void VxXmlSerializer::placeElement(TiXmlElement* parent, const char* propertyName, TiXmlElement* child) {
    // A child with no parent is never linked, so it is deleted here to avoid leaking it.
    if (!parent) {
        delete child;
        return;
    }
    if (propertyName && *propertyName) propertyElement(parent, propertyName)->LinkEndChild(child);
    else parent->LinkEndChild(child);
}

TiXmlElement* VxXmlSerializer::propertyElement(TiXmlElement* parent, const char* propertyName) {
    // Each call adds another property element, so two calls for one name give two children.
    auto* p = new TiXmlElement(parent->ValueStr() + "." + propertyName);
    parent->LinkEndChild(p);
    return p;
}

bool VxXmlSerializer::writePredefinedOrReference(const VxRefCnt* obj, TiXmlElement*, TiXmlElement* parent,
                                                 const char* propertyName) {
    // Predefined objects are written by name and never in full.
    const VxString predefined = VxRuntime::predefinedName(obj);
    if (!predefined.isEmpty()) {
        auto* e = new TiXmlElement("PredefinedObject");
        e->SetAttribute("Value", predefined.str());
        placeElement(parent, propertyName, e);
        return true;
    }
    // Only resources can be referred to: an object written in place is written again.
    TiXmlElement* written = findObject(dynamic_cast<const VxEngineObject*>(obj));
    // A false result tells the caller to write the object in full.
    if (!written || written->Parent() != resources_ || !parent) return false;
    auto* ref = new TiXmlElement("ResourceReference");
    ref->SetAttribute("Value", "RefName");
    placeElement(parent, propertyName, ref);
    addReference(ref, written);
    return true;
}

void VxXmlSerializer::nameReferences() {
    std::set<std::string> taken;
    // Names already present are reserved first, so generated names never clash with them.
    for (const TiXmlElement* e = resources_->FirstChildElement(); e; e = e->NextSiblingElement())
        if (const char* n = e->Attribute("Name"); n && *n) taken.insert(n);
    std::map<std::string, int> counters;
    for (auto& [ref, resource] : references_) {
        const char* current = resource->Attribute("Name");
        // Unnamed resources get their element name plus a counter kept per element name, skipping
        // taken names: the first unnamed Crs becomes "Crs1", or "Crs2" if "Crs1" exists.
        if (!current || !*current) {
            std::string name;
            do name = resource->ValueStr() + std::to_string(++counters[resource->ValueStr()]);
            while (taken.count(name));
            taken.insert(name);
            resource->SetAttribute("Name", name);
        }
        // Every reference to the same resource receives the same name, whether it was generated
        // now or given earlier.
        ref->SetAttribute("Value", resource->Attribute("Name"));
    }
    references_.clear();
}

std::string VxXmlSerializer::toString() {
    // References are named before printing; the list is then cleared, so a second call leaves
    // earlier names as they are.
    nameReferences();
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    doc_.Accept(&printer);
    return asUtf8(printer.Str());
}

bool VxXmlSerializer::saveFile(const std::string& path, VxString& error) {
    const std::string text = toString();
    // Binary mode writes the bytes unchanged. Any stream failure gives false with a message naming
    // the path.
    std::ofstream out(path, std::ios::binary);
    if (!(out << text) || !out.flush()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
