#pragma once
// Writes a configuration document: the root element with the format version, a Resources
// element for objects written once and referenced, and the property grammar every writer
// shares (simple values as attributes or "<Class>.<Property>" child elements holding text,
// object values as such child elements holding the object's element).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"

class VxEngineObject;
class VxCrs;
struct VxColor;

class VX_EXPORT VxXmlSerializer {
public:
    VxXmlSerializer();
    VxXmlSerializer(const VxXmlSerializer&) = delete;
    VxXmlSerializer& operator=(const VxXmlSerializer&) = delete;

    TiXmlElement* root() { return root_; }
    TiXmlElement* resources() { return resources_; }

    // "<Element>.<name>" holding the text.
    void saveStringProperty(TiXmlElement* element, const char* name, const VxString& value);
    // The same with the shortest text that reads back as the same double.
    void saveDoubleProperty(TiXmlElement* element, const char* name, double value);
    // "<Element>.<name>" holding <Strings><String>...</String>...</Strings>.
    void saveStringsProperty(TiXmlElement* element, const char* name, const std::vector<VxString>& values);
    // "<Element>.<name>" holding <Color Red=".." Green=".." Blue=".." Alpha=".."/>.
    void saveColorProperty(TiXmlElement* element, const char* name, const VxColor& color);
    // "<Element>.<name>" holding <Crs Value="AUTHORITY:CODE"/>, or the predefined name.
    void saveCrsProperty(TiXmlElement* element, const char* name, const VxRef<VxCrs>& crs);

    // Remembers what element an object was written to.
    void addObject(const VxEngineObject* object, TiXmlElement* element);
    TiXmlElement* findObject(const VxEngineObject* object) const;
    // A reference element (attribute Value) to a resource element (attribute Name); the
    // serializer gives each referenced resource a unique name when the document is made.
    void addReference(TiXmlElement* reference, TiXmlElement* resource);

    // Puts a shared object's element into resources and a <ResourceReference/> to it into
    // parent (inside "<parent>.<propertyName>" when a property is named); without
    // resources the element is written in place.
    void writeAsResource(TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
                         TiXmlElement* element);
    // Appends child to parent, inside "<parent>.<propertyName>" when a property is named.
    static void placeElement(TiXmlElement* parent, const char* propertyName, TiXmlElement* child);
    // A fresh "<parent>.<propertyName>" element appended to parent.
    static TiXmlElement* propertyElement(TiXmlElement* parent, const char* propertyName);
    // Writes obj as <PredefinedObject Value=".."/> or, once written into resources, as a
    // <ResourceReference/>; false when it is neither.
    bool writePredefinedOrReference(const VxRefCnt* obj, TiXmlElement* resources, TiXmlElement* parent,
                                    const char* propertyName);

    // The shortest text that reads back as the same double.
    static std::string doubleText(double value);

    std::string toString();
    bool saveFile(const std::string& path, VxString& error);

private:
    void nameReferences();

    TiXmlDocument doc_;
    TiXmlElement* root_;
    TiXmlElement* resources_;
    std::map<const VxEngineObject*, TiXmlElement*> objects_;
    std::vector<std::pair<TiXmlElement*, TiXmlElement*>> references_;
};
