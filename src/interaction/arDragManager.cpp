// Drag managers: deep copies of conditions and behaviours, linear matching by condition value.
#include "arDragManager.h"

#include "arDragBehavior.h"
#include "arGrabCondition.h"

// The pointers dangle until clear() runs. That does no harm here, because emptying the map neither
// compares nor follows its keys.
void ar_clearDrags(arGrabDragMap& drags) {
  for (auto& p : drags) {
    delete p.first;
    delete p.second;
  }
  drags.clear();
}

arDragManager::arDragManager(const arDragManager& m) {
  // Goes through setDrag(), which copies both halves, so two managers do not share a pointer that
  // each would delete.
  for (const auto& p : m._drags) setDrag(*p.first, *p.second);
}

arDragManager& arDragManager::operator=(const arDragManager& m) {
  // Without this test a self-assignment would delete the very pairs it is about to copy.
  if (&m == this) return *this;
  _deleteDrags();
  for (const auto& p : m._drags) setDrag(*p.first, *p.second);
  return *this;
}

arDragManager::~arDragManager() {
  _deleteDrags();
}

void arDragManager::_deleteDrags() {
  ar_clearDrags(_drags);
}

// The map is ordered by pointer address, so its own find() would miss an equal condition held in
// another object. Hence the linear search by value.
arGrabDragMap::const_iterator arDragManager::_find(const arGrabCondition& condition) const {
  for (auto i = _drags.begin(); i != _drags.end(); ++i)
    if (*i->first == condition) return i;
  return _drags.end();
}

void arDragManager::setDrag(const arGrabCondition& condition, const arDragBehavior& behavior) {
  const auto i = _find(condition);
  if (i != _drags.end()) {
    // The stored condition remains the key, so the map entry is reused and its threshold survives:
    // replacing a drag stored with 0.5 by one given with 0.8 still triggers at 0.5.
    arGrabCondition* key = i->first;
    delete i->second;
    _drags[key] = behavior.copy();
    return;
  }
  _drags[condition.copy()] = behavior.copy();
}

void arDragManager::deleteDrag(const arGrabCondition& condition) {
  const auto i = _find(condition);
  if (i == _drags.end()) return;
  delete i->first;
  delete i->second;
  _drags.erase(i);
}

const arGrabCondition* arDragManager::findCondition(const arGrabCondition& condition) const {
  const auto i = _find(condition);
  return i == _drags.end() ? nullptr : i->first;
}

const arDragBehavior* arDragManager::findBehavior(const arGrabCondition& condition) const {
  const auto i = _find(condition);
  return i == _drags.end() ? nullptr : i->second;
}

void arDragManager::getActiveDrags(arEffector* effector, const arInteractable* object,
                                   arGrabDragMap& active) const {
  // Tests the active set's own condition copies, which carry their own toggle state, apart from
  // the one in the manager's copies.
  for (auto i = active.begin(); i != active.end();) {
    if (i->first->check(effector)) {
      ++i;
      continue;
    }
    delete i->first;
    delete i->second;
    i = active.erase(i);
  }
  for (const auto& p : _drags) {
    // The check comes before the search for an active pair, so a stored toggle condition sees each
    // edge even while its drag is already running.
    if (!p.first->check(effector)) continue;
    bool already = false;
    for (const auto& a : active)
      if (*a.first == *p.first) {
        already = true;
        break;
      }
    if (already) continue;
    arDragBehavior* b = p.second->copy();
    // The new copy is initialized before it enters the active set, so update() finds the grab-time
    // state in place. The stored behaviour itself is not initialized.
    b->init(effector, object);
    active[p.first->copy()] = b;
  }
}
