/*
 * Gives engine objects a runtime identity and a name search over their children. classId() passes
 * its runtime class to initClassId once and keeps the number in a function-local static.
 * findChildObject lists children through the virtual getMyChildObjects and matches them by
 * engineName. In this base, cloning returns null and toXml writes nothing.
 */
#include "vx/engineobject.h"

#include <atomic>
#include <functional>

#include "vx/xmlserializer.h"

VxEngineObject::~VxEngineObject() = default;

const VxRuntimeClass* VxEngineObject::runtimeClass() {
    static const VxRuntimeClass rc{"VxEngineObject", nullptr, 0};
    return &rc;
}

int VxEngineObject::classId() {
    static const int id = initClassId(runtimeClass());
    return id;
}

int VxEngineObject::initClassId(const VxRuntimeClass* rc) {
    static std::mutex m;
    static std::map<const VxRuntimeClass*, int> ids;
    std::lock_guard<std::mutex> g(m);
    auto it = ids.find(rc);
    if (it != ids.end()) return it->second;
    // Ids follow the map's size, so the first class to ask gets 1 and the second gets 2. A
    // repeated call for the same class returns the stored id.
    int id = static_cast<int>(ids.size()) + 1;
    ids[rc] = id;
    return id;
}

VxRef<VxEngineObject> VxEngineObject::cloneWithMap(VxOperatorMap*) const { return nullptr; }

VxRef<VxEngineObject> VxEngineObject::findChildObject(const VxString& name, int mode) const {
    std::vector<VxRef<VxEngineObject>> children;
    getMyChildObjects(children);
    for (auto& c : children)
        if (c && c->engineName() == name) return c;
    // Direct children are all checked before any descent, so in mode 1 a direct child named "a"
    // wins over a grandchild of that name. Modes other than 1 check direct children only.
    if (mode == 1) {
        for (auto& c : children) {
            if (!c) continue;
            if (auto found = c->findChildObject(name, 1)) return found;
        }
    }
    return nullptr;
}

void VxEngineObject::toXml(VxXmlSerializer&, TiXmlElement*, TiXmlElement*, const char*, const char*, bool) const {}

bool VxEngineObject::predefinedToXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                                     const char* propertyName) const {
    return s.writePredefinedOrReference(this, resources, parent, propertyName);
}
