// Element tables of the AI, animation, creature, physics, render and effects
// descriptors of an object part, and of the selection effects.
#include "datamodel/schema_objects/schema_objects.h"
#include "datamodel/schema_objects/schema_rows_internal.h"

namespace datamodel {

namespace {

// Fifteen rows stand for fifteen 4-byte members, with no text, array or handle among them.
// AccelerationRatio and EngineBrakingTorque are named F32 where the other floating-point members
// are named float, yet the struct declares them all as float.
DataTypeElement kPluginAIDescriptorRows[] = {
    SCHEMA_LEAF(PluginAIDescriptor, Behaviour, "int"),
    SCHEMA_LEAF(PluginAIDescriptor, MotorControlledByPhysicsSwitch, "bool"),
    SCHEMA_LEAF(PluginAIDescriptor, MoveSpeed, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, MotorTorque, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, TractionControl, "bool"),
    SCHEMA_LEAF(PluginAIDescriptor, AccelerationRatio, "F32"),
    SCHEMA_LEAF(PluginAIDescriptor, EngineBrakingTorque, "F32"),
    SCHEMA_LEAF(PluginAIDescriptor, MotorOscillationFreq, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, MotorOscillationDutyCycle, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, Predator, "bool"),
    SCHEMA_LEAF(PluginAIDescriptor, Prey, "bool"),
    SCHEMA_LEAF(PluginAIDescriptor, ApproachDetectRange, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, ApproachCancelRange, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, ThreatDetectRange, "float"),
    SCHEMA_LEAF(PluginAIDescriptor, ThreatCancelRange, "float"),
};

// mpMotion is a reference row over a Handle32, a 4-byte slot filled at run time. It gives
// relocation nothing to follow, so the struct has no Relocate.
DataTypeElement kDobTrevoActorMotionRows[] = {
    SCHEMA_LEAF(DobTrevoActorMotion, mStartTime, "float"),
    SCHEMA_LEAF(DobTrevoActorMotion, mTransitionTime, "float"),
    SCHEMA_LEAF(DobTrevoActorMotion, mpMotion, "reference"),
    SCHEMA_LEAF(DobTrevoActorMotion, mFlags, "U32"),
};

// SCHEMA_RECORDS goes with a fixed array inside the struct, here mMotions[3], while SCHEMA_ARRAY
// goes with StoredArray members whose elements lie elsewhere. The slots take 3 x 16 = 48 bytes, so
// mpMesh begins at 48.
DataTypeElement kDobTrevoActorRows[] = {
    SCHEMA_RECORDS(DobTrevoActor, mMotions),
    SCHEMA_LEAF(DobTrevoActor, mpMesh, "reference"),
    SCHEMA_LEAF(DobTrevoActor, mpSkeleton, "reference"),
    SCHEMA_LEAF(DobTrevoActor, mTimeOld, "float"),
    SCHEMA_LEAF(DobTrevoActor, mFlags, "U32"),
};

// The name is the only text, at offset 0, and the two reference rows close the record at 24 and
// 28. CanBeInterrupted takes the word at 8, which pushes MinNumRepeats to 12.
DataTypeElement kAnimationStateRows[] = {
    SCHEMA_LEAF(AnimationState, AnimationName, "string"),
    SCHEMA_LEAF(AnimationState, CanBeInterrupted, "bool"),
    SCHEMA_LEAF(AnimationState, MinNumRepeats, "U32"),
    SCHEMA_LEAF(AnimationState, MaxNumRepeats, "U32"),
    SCHEMA_LEAF(AnimationState, PickingWeight, "float"),
    SCHEMA_LEAF(AnimationState, mpMotionRef, "reference"),
    SCHEMA_LEAF(AnimationState, mpMotionBank, "reference"),
};

// Idle and reaction states are two arrays of the same element type, kept apart only by their
// member. Colour has a type name of its own although it is a plain uint32_t. The spelling
// ShadowReciever is that of the struct member, and changing it in one place only would part the
// row from its member.
DataTypeElement kPluginAnimationDescriptorRows[] = {
    SCHEMA_ARRAY(PluginAnimationDescriptor, IdleAnimationStates),
    SCHEMA_ARRAY(PluginAnimationDescriptor, ReactionAnimationStates),
    SCHEMA_RECORD(PluginAnimationDescriptor, mSkeletonAssetClient),
    SCHEMA_LEAF(PluginAnimationDescriptor, MeshName, "filename"),
    SCHEMA_LEAF(PluginAnimationDescriptor, ModelName, "filename"),
    SCHEMA_LEAF(PluginAnimationDescriptor, PreviewAnimationName, "string"),
    SCHEMA_LEAF(PluginAnimationDescriptor, Lighting, "int"),
    SCHEMA_LEAF(PluginAnimationDescriptor, Colour, "colour"),
    SCHEMA_LEAF(PluginAnimationDescriptor, ShadowType, "int"),
    SCHEMA_LEAF(PluginAnimationDescriptor, ShadowReciever, "bool"),
    SCHEMA_LEAF(PluginAnimationDescriptor, Hidden, "bool"),
    SCHEMA_LEAF(PluginAnimationDescriptor, Fadeable, "bool"),
    SCHEMA_LEAF(PluginAnimationDescriptor, FadeLevel, "float"),
};

// Without CanBeInterrupted, MinNumRepeats stands at 8 here. MovementSpeed at 20 makes up for the
// missing word, so the two handles are at 24 and 28 as in AnimationState.
DataTypeElement kCreatureAnimationRows[] = {
    SCHEMA_LEAF(CreatureAnimation, AnimationName, "string"),
    SCHEMA_LEAF(CreatureAnimation, MinNumRepeats, "U32"),
    SCHEMA_LEAF(CreatureAnimation, MaxNumRepeats, "U32"),
    SCHEMA_LEAF(CreatureAnimation, PickingWeight, "float"),
    SCHEMA_LEAF(CreatureAnimation, MovementSpeed, "float"),
    SCHEMA_LEAF(CreatureAnimation, mpMotionRef, "reference"),
    SCHEMA_LEAF(CreatureAnimation, mpMotionBank, "reference"),
};

// These rows match PluginAnimationDescriptor less its two state arrays and its preview name: 88 -
// 16 - 8 = 64 bytes. A creature carries this model record beside the part's own animation
// descriptor, so a change to the shared settings concerns both tables.
DataTypeElement kAnimatedModelRows[] = {
    SCHEMA_RECORD(AnimatedModel, mSkeletonAssetClient), SCHEMA_LEAF(AnimatedModel, MeshName, "filename"),
    SCHEMA_LEAF(AnimatedModel, ModelName, "filename"),  SCHEMA_LEAF(AnimatedModel, Lighting, "int"),
    SCHEMA_LEAF(AnimatedModel, Colour, "colour"),       SCHEMA_LEAF(AnimatedModel, ShadowType, "int"),
    SCHEMA_LEAF(AnimatedModel, ShadowReciever, "bool"), SCHEMA_LEAF(AnimatedModel, Hidden, "bool"),
    SCHEMA_LEAF(AnimatedModel, Fadeable, "bool"),       SCHEMA_LEAF(AnimatedModel, FadeLevel, "float"),
};

// The model and the two placement animations are records in place, so there is one of each in a
// descriptor. The idle, moving and reaction animations are arrays and can vary in number, but
// their elements are the same CreatureAnimation records.
DataTypeElement kPluginCreatureDescriptorRows[] = {
    SCHEMA_RECORD(PluginCreatureDescriptor, Model),
    SCHEMA_RECORD(PluginCreatureDescriptor, PlacementAnimation),
    SCHEMA_RECORD(PluginCreatureDescriptor, PlacementToIdleAnimation),
    SCHEMA_ARRAY(PluginCreatureDescriptor, IdleAnimations),
    SCHEMA_ARRAY(PluginCreatureDescriptor, MovingAnimations),
    SCHEMA_ARRAY(PluginCreatureDescriptor, ReactionAnimations),
    SCHEMA_LEAF(PluginCreatureDescriptor, IsCreature, "bool"),
    SCHEMA_LEAF(PluginCreatureDescriptor, PreviewAnimationName, "string"),
    SCHEMA_LEAF(PluginCreatureDescriptor, MaxSlope, "float"),
    SCHEMA_LEAF(PluginCreatureDescriptor, MaxTurningAngle, "float"),
};

// Pos is a Vector2D of 8 bytes in place, and Radius brings the record to 12.
DataTypeElement kPluginPhysicsCircleRows[] = {
    SCHEMA_RECORD(PluginPhysicsCircle, Pos),
    SCHEMA_LEAF(PluginPhysicsCircle, Radius, "float"),
};

// The vertices lie outside the record: its 16 bytes are only the array field and the name.
DataTypeElement kPluginPhysicsShapeRows[] = {
    SCHEMA_ARRAY(PluginPhysicsShape, Vertices),
    SCHEMA_LEAF(PluginPhysicsShape, Name, "string"),
};

// Two Vector2D records and five 4-byte words make 16 + 20 = 36 bytes. None of them is a stored
// address, which is why PluginPhysicsDescriptor::Relocate passes over Joint.
DataTypeElement kPluginPhysicsJointRows[] = {
    SCHEMA_RECORD(PluginPhysicsJoint, Offset),
    SCHEMA_RECORD(PluginPhysicsJoint, OffsetOnAttached),
    SCHEMA_LEAF(PluginPhysicsJoint, Attach, "int"),
    SCHEMA_LEAF(PluginPhysicsJoint, Type, "int"),
    SCHEMA_LEAF(PluginPhysicsJoint, MaxDistance, "float"),
    SCHEMA_LEAF(PluginPhysicsJoint, MinAngle, "float"),
    SCHEMA_LEAF(PluginPhysicsJoint, MaxAngle, "float"),
};

// LaunchesObject, a text at offset 12, is the one member that needs relocating; the rest are
// numbers and a flag.
DataTypeElement kLauncherDefRows[] = {
    SCHEMA_RECORD(LauncherDef, LaunchOffset),
    SCHEMA_LEAF(LauncherDef, IsLauncher, "bool"),
    SCHEMA_LEAF(LauncherDef, LaunchesObject, "string"),
    SCHEMA_LEAF(LauncherDef, LaunchAngle, "float"),
    SCHEMA_LEAF(LauncherDef, LaunchSpeed, "float"),
    SCHEMA_LEAF(LauncherDef, LaunchProjectileAngle, "float"),
    SCHEMA_LEAF(LauncherDef, LaunchRecoilRatio, "float"),
    SCHEMA_LEAF(LauncherDef, LaunchAmmoCount, "int"),
    SCHEMA_LEAF(LauncherDef, LaunchReloadTime, "float"),
};

// The long name, joined by an underscore, appears in kStoredName, in this table's name and in the
// definition below, and these must be renamed together.
DataTypeElement kPluginPhysicsDescriptor_CentreOfMassOverrideRows[] = {
    SCHEMA_LEAF(PluginPhysicsDescriptor_CentreOfMassOverride, EnableOverride, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor_CentreOfMassOverride, X, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor_CentreOfMassOverride, Y, "float"),
};

DataTypeElement kSpringPadDataRows[] = {
    SCHEMA_LEAF(SpringPadData, SpringPadPower, "float"),
    SCHEMA_LEAF(SpringPadData, SpringPadExtension, "float"),
    SCHEMA_LEAF(SpringPadData, SpringPadAngle, "float"),
    SCHEMA_LEAF(SpringPadData, SpringPadDamping, "float"),
    SCHEMA_LEAF(SpringPadData, SpringPadRecovers, "bool"),
};

// The array elements are Vector_3D, 12 bytes each, although the joint offsets of the same physics
// part are Vector2D.
DataTypeElement kHookPointDataRows[] = {
    SCHEMA_ARRAY(HookPointData, HookPointPos),
    SCHEMA_LEAF(HookPointData, EnableDefaultHookPoint, "bool"),
};

// In member order come one array, eight records in place and then the leaves, with Mass at 172.
// The leaves are 4-byte words except two texts, ObjectCollisionMesh at 180 and CollisionEvent at
// 376. The 47 words from Drag to MatchRotationOnTeleport fill 188 to 375, so a word added among
// them moves CollisionEvent and also the 376 in Relocate.
DataTypeElement kPluginPhysicsDescriptorRows[] = {
    SCHEMA_ARRAY(PluginPhysicsDescriptor, Polygons),
    SCHEMA_RECORD(PluginPhysicsDescriptor, Joint),
    SCHEMA_RECORD(PluginPhysicsDescriptor, Circle),
    SCHEMA_RECORD(PluginPhysicsDescriptor, Launcher),
    SCHEMA_RECORD(PluginPhysicsDescriptor, GravityVector),
    SCHEMA_RECORD(PluginPhysicsDescriptor, CentreOfMassOverride),
    SCHEMA_RECORD(PluginPhysicsDescriptor, SpringPad),
    SCHEMA_RECORD(PluginPhysicsDescriptor, HookPoints),
    SCHEMA_RECORD(PluginPhysicsDescriptor, ObjectCollisionAsset),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Mass, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Shape, "int"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, ObjectCollisionMesh, "filename"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Drag, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, CannotBeBlown, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, StabiliseRotation, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Buoyancy, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Friction, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Restitution, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Sharp, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Burstable, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, DestroyOnContact, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, MagneticMetal, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, LockRotation, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Balloon, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BallonLiftsForFree, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, WeightBalloonCanLift, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Glue, "int"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, FanPower, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, FanAngle, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, MagnetPower, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BombPower, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, RocketPower, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, RocketAngle, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, RocketAntiGrav, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BouncerPower, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BouncerRecycleTime, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, GravityMachine, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Teleporter, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, TeleporterVortex, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Hook, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Sensor, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, SensorSolidInEditMode, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Button, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, ButtonLatching, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BoomBlockButton, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, ButtonsRequired, "int"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, ButtonImpactVelocityRequired, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, ActivationTime, "float"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Telephone, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Eater, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Edible, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, Cauldron, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, CauldronIngredient, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BuildingBlock, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BuildingBlockLayer1, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, BuildingBlockLayer2, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, AutoKillChildren, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, IcarusWings, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, MatchRotationOnTeleport, "bool"),
    SCHEMA_LEAF(PluginPhysicsDescriptor, CollisionEvent, "WwiseEvent"),
};

// RenderPoint has the same two floats as Vector2D but is a registered type of its own, so
// PluginRenderDescriptor's Position is described by this table and not by Vector2D's.
DataTypeElement kRenderPointRows[] = {
    SCHEMA_LEAF(RenderPoint, X, "float"),
    SCHEMA_LEAF(RenderPoint, Y, "float"),
};

// The two asset clients are listed High then Low, while PickingCollisionMesh comes before
// PickingCollisionMeshHIGH among the texts. Match them by name, as their positions run in
// different orders.
DataTypeElement kPluginRenderDescriptorRows[] = {
    SCHEMA_RECORD(PluginRenderDescriptor, Position),
    SCHEMA_RECORD(PluginRenderDescriptor, PickingCollisionAssetHigh),
    SCHEMA_RECORD(PluginRenderDescriptor, PickingCollisionAssetLow),
    SCHEMA_LEAF(PluginRenderDescriptor, MeshName, "filename"),
    SCHEMA_LEAF(PluginRenderDescriptor, PickingCollisionMesh, "filename"),
    SCHEMA_LEAF(PluginRenderDescriptor, PickingCollisionMeshHIGH, "filename"),
    SCHEMA_LEAF(PluginRenderDescriptor, Lighting, "int"),
    SCHEMA_LEAF(PluginRenderDescriptor, Colour, "colour"),
    SCHEMA_LEAF(PluginRenderDescriptor, ShadowType, "int"),
    SCHEMA_LEAF(PluginRenderDescriptor, ShadowReciever, "bool"),
    SCHEMA_LEAF(PluginRenderDescriptor, Hidden, "bool"),
    SCHEMA_LEAF(PluginRenderDescriptor, Fadeable, "bool"),
    SCHEMA_LEAF(PluginRenderDescriptor, FadeLevel, "float"),
};

// OefName is a filename and the two sound members are WwiseEvent, though all three are
// StoredString in the struct. The tints are uint32_t words under the type name colour.
DataTypeElement kGameObjectDescriptorOrviEffectRows[] = {
    SCHEMA_RECORD(GameObjectDescriptorOrviEffect, Position),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, Purpose, "int"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, OefName, "filename"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, BlendWeight, "float"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, PostProTint, "colour"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, ParticleTint, "colour"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, Rotation, "float"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, TracksObjectPosition, "bool"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, IgnoreObjectRotation, "bool"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, DestroyVFXImmediatelyOnObjectDestruction, "bool"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, SFXEventStart, "WwiseEvent"),
    SCHEMA_LEAF(GameObjectDescriptorOrviEffect, SFXEventStop, "WwiseEvent"),
};

// The units stand only in the member names; the rows describe plain floats, so nothing in the
// table converts or checks them.
DataTypeElement kPluginVFXDescriptorRows[] = {
    SCHEMA_ARRAY(PluginVFXDescriptor, Effects),
    SCHEMA_LEAF(PluginVFXDescriptor, MaxAudioLinearVelocitySlew_MetresPerSecondPerSecond, "float"),
    SCHEMA_LEAF(PluginVFXDescriptor, MaxAudioAngularVelocitySlew_DegreesPerSecondPerSecond, "float"),
    SCHEMA_LEAF(PluginVFXDescriptor, MaxAudioContactSlew_PercentPerSecond, "float"),
};

DataTypeElement kSelectionEffectWiskelRows[] = {
    SCHEMA_LEAF(SelectionEffectWiskel, WiskelName, "filename"),
};

// The elements are one-text records and not bare StoredString values, so each wiskel has a table
// and a Relocate of its own.
DataTypeElement kSelectionEffectDescriptorRows[] = {
    SCHEMA_ARRAY(SelectionEffectDescriptor, Wiskels),
};

}  // namespace

// The struct given as template argument and the table given last must belong to the same record,
// since the rows name members of that struct.
DataTypeInfo gPluginAIDescriptorType =
    DefineDataType<PluginAIDescriptor>("PluginAIDescriptor", 60, kPluginAIDescriptorRows);
DataTypeInfo gDobTrevoActorMotionType =
    DefineDataType<DobTrevoActorMotion>("DobTrevoActorMotion", 16, kDobTrevoActorMotionRows);
// 64 is 48 bytes of motion slots and four 4-byte words; another slot would add 16.
DataTypeInfo gDobTrevoActorType = DefineDataType<DobTrevoActor>("DobTrevoActor", 64, kDobTrevoActorRows);
DataTypeInfo gAnimationStateType = DefineDataType<AnimationState>("AnimationState", 32, kAnimationStateRows);
// 88 is two arrays (16), the asset client (20), three texts (24) and seven 4-byte words (28).
DataTypeInfo gPluginAnimationDescriptorType = DefineDataType<PluginAnimationDescriptor>(
    "PluginAnimationDescriptor", 88, kPluginAnimationDescriptorRows);
DataTypeInfo gCreatureAnimationType =
    DefineDataType<CreatureAnimation>("CreatureAnimation", 32, kCreatureAnimationRows);
DataTypeInfo gAnimatedModelType = DefineDataType<AnimatedModel>("AnimatedModel", 64, kAnimatedModelRows);
// 172 is the model (64), two placement animations (2 x 32), three arrays (24), IsCreature (4), the
// preview name (8) and two floats (8).
DataTypeInfo gPluginCreatureDescriptorType =
    DefineDataType<PluginCreatureDescriptor>("PluginCreatureDescriptor", 172, kPluginCreatureDescriptorRows);
DataTypeInfo gPluginPhysicsCircleType =
    DefineDataType<PluginPhysicsCircle>("PluginPhysicsCircle", 12, kPluginPhysicsCircleRows);
DataTypeInfo gPluginPhysicsShapeType =
    DefineDataType<PluginPhysicsShape>("PluginPhysicsShape", 16, kPluginPhysicsShapeRows);
DataTypeInfo gPluginPhysicsJointType =
    DefineDataType<PluginPhysicsJoint>("PluginPhysicsJoint", 36, kPluginPhysicsJointRows);
DataTypeInfo gLauncherDefType = DefineDataType<LauncherDef>("LauncherDef", 44, kLauncherDefRows);
DataTypeInfo gPluginPhysicsDescriptor_CentreOfMassOverrideType =
    DefineDataType<PluginPhysicsDescriptor_CentreOfMassOverride>(
        "PluginPhysicsDescriptor_CentreOfMassOverride", 12,
        kPluginPhysicsDescriptor_CentreOfMassOverrideRows);
DataTypeInfo gSpringPadDataType = DefineDataType<SpringPadData>("SpringPadData", 20, kSpringPadDataRows);
DataTypeInfo gHookPointDataType = DefineDataType<HookPointData>("HookPointData", 12, kHookPointDataRows);
// The records in place count in full: 8 + 36 + 12 + 44 + 8 + 12 + 20 + 12 + 20 = 172 bytes up to
// Mass, with another 212 from there to the end. The polygons behind the array field are not part
// of the 384.
DataTypeInfo gPluginPhysicsDescriptorType =
    DefineDataType<PluginPhysicsDescriptor>("PluginPhysicsDescriptor", 384, kPluginPhysicsDescriptorRows);
DataTypeInfo gRenderPointType = DefineDataType<RenderPoint>("RenderPoint", 8, kRenderPointRows);
// 100 is the position (8), two asset clients (40), three texts (24) and seven 4-byte words (28).
DataTypeInfo gPluginRenderDescriptorType =
    DefineDataType<PluginRenderDescriptor>("PluginRenderDescriptor", 100, kPluginRenderDescriptorRows);
// 68 is a Vector_3D (12), three texts (24) and eight 4-byte words (32).
DataTypeInfo gGameObjectDescriptorOrviEffectType = DefineDataType<GameObjectDescriptorOrviEffect>(
    "GameObjectDescriptorOrviEffect", 68, kGameObjectDescriptorOrviEffectRows);
// The 20 bytes are the array field and three floats; the effects themselves, 68 bytes each, are
// stored apart from the descriptor.
DataTypeInfo gPluginVFXDescriptorType =
    DefineDataType<PluginVFXDescriptor>("PluginVFXDescriptor", 20, kPluginVFXDescriptorRows);
DataTypeInfo gSelectionEffectWiskelType =
    DefineDataType<SelectionEffectWiskel>("SelectionEffectWiskel", 8, kSelectionEffectWiskelRows);
// The size stays 8 however many wiskels there are, because the record holds only the array field.
DataTypeInfo gSelectionEffectDescriptorType =
    DefineDataType<SelectionEffectDescriptor>("SelectionEffectDescriptor", 8, kSelectionEffectDescriptorRows);

}  // namespace datamodel
