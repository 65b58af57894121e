#pragma once
// The sections every OWS capabilities document shares (CSW, WCS 1.1, WMTS): service
// identification, service provider and the operations with their DCP addresses.
#include <functional>
#include <set>
#include <string>

#include "vx/string.h"
#include "vx/xmlutilities.h"

// Where a walk puts what it reads; a null target is not read.
struct VxOwsServiceFields {
    VxString* title = nullptr;
    VxString* abstract = nullptr;
    std::set<VxString>* keywords = nullptr;
    VxString* providerName = nullptr;
    VxString* contactIndividualName = nullptr;
    VxString* contactEmail = nullptr;
};

class VxOwsCommonWalk {
public:
    using OperationVisit = std::function<void(const TiXmlElement* operation)>;

    // operation is called for each ows:Operation of an OperationsMetadata, in document order.
    VxOwsCommonWalk(NamespaceStack& ns, const VxOwsServiceFields& fields, OperationVisit operation);

    // Reads e when its name (as elementName gives it) is one of the shared sections;
    // false for any other element.
    bool section(const TiXmlElement* e, const std::string& name) const;

    // The xlink:href of e; null when e or the attribute is missing.
    const char* href(const TiXmlElement* e) const;

    // The Get and Post addresses of a DCP element (the first of each); an empty one
    // leaves its target as it was.
    void dcpAddresses(const TiXmlElement* dcp, VxString& getUrl, VxString& postUrl) const;

private:
    void serviceIdentification(const TiXmlElement* s) const;
    void serviceProvider(const TiXmlElement* s) const;
    void serviceContact(const TiXmlElement* c) const;
    void operations(const TiXmlElement* om) const;
    static void setText(VxString* into, const TiXmlElement* e);
    void nonEmptyHref(const TiXmlElement* e, VxString& into) const;

    NamespaceStack& ns_;
    VxOwsServiceFields fields_;
    OperationVisit operation_;
};
