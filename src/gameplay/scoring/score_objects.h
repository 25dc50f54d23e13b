// The scoring's view of the real game objects: the live objects of the
// game-object pool in pool order, their roots, parts, roles and dictionary
// entries, what their physics components and descriptors say about
// contacts, glue and bounces, and their bodies' sleep and pose. It also
// makes a scoring the physics module's key-object contact callback, so the
// contact listener reaches `TallyramaScore::OnKeyObjectContact` with the
// two touching parts.
//
// Threading: main thread only. Objects without a physics component have no
// body, no glue and no bounce; their contact traits are all false except
// the dictionary entry's.
#ifndef ZANVIL_GAMEPLAY_SCORING_SCORE_OBJECTS_H_
#define ZANVIL_GAMEPLAY_SCORING_SCORE_OBJECTS_H_

#include "gameplay/scoring/tallyrama_score.h"

namespace tallyrama {

class GameScoreObjects : public ScoreObjects {
 public:
  Object* FirstObject() override;
  Object* NextObject(Object* object) override;
  Object* Root(Object* object) override;
  Object* NextPart(Object* object) override;
  bool Before(Object* a, Object* b) override;
  int32_t Role(Object* object) override;
  const void* Entry(Object* object) override;
  ContactTraits Traits(Object* object) override;
  cVector Position(Object* object) override;
  float Angle(Object* object) override;
  bool HasBody(Object* object) override;
  bool BodyAsleep(Object* object) override;
  float LastContactTime(Object* object) override;
  void SetLastContactTime(Object* object, float seconds) override;
  bool Bounced(Object* part) override;
  Object* GluePartner(Object* part) override;
  void InstallKeyObjectContact(ContactSink* sink) override;
  void RemoveKeyObjectContact(ContactSink* sink) override;
};

}  // namespace tallyrama

#endif  // ZANVIL_GAMEPLAY_SCORING_SCORE_OBJECTS_H_
