// Pairs of a grab condition and a drag behaviour, both owned heap copies, matched by condition
// value (type and index): at most one pair per input.
#pragma once

#include <cstddef>
#include <map>

class arDragBehavior;
class arEffector;
class arGrabCondition;
class arInteractable;

// Condition copy -> behaviour copy; both owned by the holder of the map.
typedef std::map<arGrabCondition*, arDragBehavior*> arGrabDragMap;

class arDragManager {
 public:
  arDragManager() = default;
  arDragManager(const arDragManager& m);
  arDragManager& operator=(const arDragManager& m);
  virtual ~arDragManager();

  // An equal condition keeps its stored copy (and threshold); only the behaviour is replaced.
  void setDrag(const arGrabCondition& condition, const arDragBehavior& behavior);
  void deleteDrag(const arGrabCondition& condition);
  // Drops the active drags whose conditions stop passing and starts (init) those of this manager
  // whose conditions begin to pass.
  void getActiveDrags(arEffector* effector, const arInteractable* object,
                      arGrabDragMap& active) const;
  size_t size() const { return _drags.size(); }
  // The stored pair equal to the condition, or nulls.
  const arGrabCondition* findCondition(const arGrabCondition& condition) const;
  const arDragBehavior* findBehavior(const arGrabCondition& condition) const;

 private:
  void _deleteDrags();
  arGrabDragMap::const_iterator _find(const arGrabCondition& condition) const;

  arGrabDragMap _drags;
};

// Deletes every copy of an active set and empties it.
void ar_clearDrags(arGrabDragMap& drags);
