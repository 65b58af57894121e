/*
 * Walks the OWS sections that several capabilities documents share, copying texts into whichever
 * fields the caller supplied and passing each ows:Operation back through a callback. A
 * format-specific walker calls section for each child of its root. The WCS walker's callback then
 * calls dcpAddresses to fill its own URLs.
 */
#include "ogc/owscommon.h"

VxOwsCommonWalk::VxOwsCommonWalk(NamespaceStack& ns, const VxOwsServiceFields& fields, OperationVisit operation)
    : ns_(ns), fields_(fields), operation_(std::move(operation)) {}

// Names are compared in the prefix.Local form that elementName produces, so the caller's namespace
// registrations decide what matches.
bool VxOwsCommonWalk::section(const TiXmlElement* e, const std::string& name) const {
    if (name == "ows.ServiceIdentification") serviceIdentification(e);
    else if (name == "ows.ServiceProvider") serviceProvider(e);
    else if (name == "ows.OperationsMetadata") operations(e);
    else return false;
    return true;
}

const char* VxOwsCommonWalk::href(const TiXmlElement* e) const {
    return e ? ns_.findAttribute(e, "xlink.href") : nullptr;
}

// findChild takes the first HTTP, Get and Post element, so any further addresses are ignored.
void VxOwsCommonWalk::dcpAddresses(const TiXmlElement* dcp, VxString& getUrl, VxString& postUrl) const {
    const TiXmlElement* http = ns_.findChild(dcp, "ows.HTTP");
    if (!http) return;
    nonEmptyHref(ns_.findChild(http, "ows.Get"), getUrl);
    nonEmptyHref(ns_.findChild(http, "ows.Post"), postUrl);
}

void VxOwsCommonWalk::serviceIdentification(const TiXmlElement* s) const {
    for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = ns_.elementName(c);
        if (n == "ows.Title") setText(fields_.title, c);
        else if (n == "ows.Abstract") setText(fields_.abstract, c);
        else if (n == "ows.Keywords" && fields_.keywords) {
            for (const TiXmlElement* k = c->FirstChildElement(); k; k = k->NextSiblingElement())
                if (ns_.elementName(k) == "ows.Keyword") fields_.keywords->insert(vxElementText(k));
        }
    }
}

void VxOwsCommonWalk::serviceProvider(const TiXmlElement* s) const {
    for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = ns_.elementName(c);
        if (n == "ows.ProviderName") setText(fields_.providerName, c);
        else if (n == "ows.ServiceContact") serviceContact(c);
    }
}

// The email is reached only through ContactInfo and then Address; if any step is missing, the
// field is left unchanged.
void VxOwsCommonWalk::serviceContact(const TiXmlElement* c) const {
    if (const TiXmlElement* i = ns_.findChild(c, "ows.IndividualName")) setText(fields_.contactIndividualName, i);
    const TiXmlElement* info = ns_.findChild(c, "ows.ContactInfo");
    const TiXmlElement* address = info ? ns_.findChild(info, "ows.Address") : nullptr;
    if (const TiXmlElement* m = address ? ns_.findChild(address, "ows.ElectronicMailAddress") : nullptr)
        setText(fields_.contactEmail, m);
}

// Other children are skipped.
void VxOwsCommonWalk::operations(const TiXmlElement* om) const {
    for (const TiXmlElement* op = om->FirstChildElement(); op; op = op->NextSiblingElement())
        if (ns_.elementName(op) == "ows.Operation") operation_(op);
}

void VxOwsCommonWalk::setText(VxString* into, const TiXmlElement* e) {
    if (into) *into = vxElementText(e);
}

// An empty href keeps whatever an earlier DCP set.
void VxOwsCommonWalk::nonEmptyHref(const TiXmlElement* e, VxString& into) const {
    const char* h = href(e);
    if (h && *h) into = h;
}
