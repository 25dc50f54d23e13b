/*
 * Defines the name and number tables for the enumerations, each wrapped in a TdfEnumMap that
 * records where its pairs start and how many there are. The pair arrays stay private to this
 * source, and code elsewhere reaches them through the maps. Numbers are written out by hand and
 * need not be consecutive or unique, so a lookup has to compare values instead of indexing by
 * them.
 */
#include "service/tdf/tdf.h"

namespace Vexil {

namespace {

// The pairs arrive through the variadic part because commas inside braces would otherwise split
// them into separate macro arguments.
#define ZV_PAIRS(name, ...) const TdfEnumPair name[] = {__VA_ARGS__}
// The count comes from the array itself, so adding a pair needs no second edit; kGender, for
// instance, gives 3. It must be passed the array, since sizeof on a pointer would give a wrong
// count.
#define ZV_MAP(map, pairs) const TdfEnumMap map = {pairs, sizeof(pairs) / sizeof(pairs[0])}

ZV_PAIRS(kTokenType, {"UNKNOWN", 0}, {"AUTHTOKEN", 1}, {"PCLOGINTOKEN", 2}, {"HANDOFFTOKEN", 3});
ZV_PAIRS(kAccountStatus, {"UNKNOWN", 0}, {"ACTIVE", 1}, {"BANNED", 2}, {"CHILD_APPROVED", 3},
         {"CHILD_PENDING", 4}, {"DEACTIVATED", 5}, {"DELETED", 6}, {"DISABLED", 7}, {"PENDING", 8},
         {"TENTATIVE", 9}, {"VOLATILE", 10});
// UNKNOWN is 1 here and BAD is 0, unlike the tables where UNKNOWN is 0, so a zeroed field does not
// read as unknown.
ZV_PAIRS(kEmailStatus, {"BAD", 0}, {"UNKNOWN", 1}, {"VERIFIED", 2}, {"GUEST", 3}, {"ANONYMOUS", 4});
ZV_PAIRS(kStatusReason, {"UNKNOWN", 0}, {"NONE", 1}, {"REACTIVATED_CUSTOMER", 2}, {"INVALID_EMAIL", 3},
         {"PRIVACY_POLICY", 4}, {"PARENTS_REQUEST", 5}, {"PARENTAL_REQUEST", 6},
         {"SUSPENDED_MISCONDUCT_GENERAL", 7}, {"SUSPENDED_MISCONDUCT_HARASSMENT", 8},
         {"SUSPENDED_MISCONDUCT_MACROING", 9}, {"SUSPENDED_MISCONDUCT_EXPLOITATION", 10},
         {"CUSTOMER_OPT_OUT", 11}, {"CUSTOMER_UNDER_AGE", 12}, {"EMAIL_CONFIRMATION_REQUIRED", 13},
         {"MISTYPED_ID", 14}, {"ABUSED_ID", 15}, {"DEACTIVATED_EMAIL_LINK", 16}, {"DEACTIVATED_CS", 17},
         {"CLAIMED_BY_TRUE_OWNER", 18}, {"BANNED", 19});
ZV_PAIRS(kGender, {"UNKNOWN", 0}, {"FEMALE", 1}, {"MALE", 2});
ZV_PAIRS(kExternalRefType, {"VEXIL_EXTERNAL_REF_TYPE_UNKNOWN", 0}, {"VEXIL_EXTERNAL_REF_TYPE_XBOX", 1},
         {"VEXIL_EXTERNAL_REF_TYPE_PS3", 2}, {"VEXIL_EXTERNAL_REF_TYPE_WII", 3},
         {"VEXIL_EXTERNAL_REF_TYPE_MOBILE", 4}, {"VEXIL_EXTERNAL_REF_TYPE_LEGACYPROFILEID", 5});
ZV_PAIRS(kField, {"UNKNOWN", 0}, {"PASSWORD", 1}, {"EMAIL", 2}, {"PARENTAL_EMAIL", 3}, {"DISPLAY_NAME", 4},
         {"STATUS", 5}, {"DOB", 6}, {"TOKEN", 7}, {"EXPIRATION", 8});
ZV_PAIRS(kFieldValidationError, {"UNKNOWN", 0}, {"INVALID_VALUE", 1}, {"ILLEGAL_VALUE", 2},
         {"MISSING_VALUE", 3}, {"DUPLICATE_VALUE", 4}, {"INVALID_EMAIL_DOMAIN", 5}, {"SPACES_NOT_ALLOWED", 6},
         {"TOO_SHORT", 7}, {"TOO_LONG", 8}, {"TOO_YOUNG", 9}, {"TOO_OLD", 10}, {"ILLEGAL_FOR_COUNTRY", 11},
         {"BANNED_COUNTRY", 12}, {"NOT_ALLOWED", 13}, {"TOKEN_EXPIRED", 14});
// LOCKERFLAG is 3, an entry of its own and not OWNERFLAG and COPYFLAG combined, so these values
// cannot be split into bits by name.
ZV_PAIRS(kReferenceTypeFlags, {"OWNERFLAG", 1}, {"COPYFLAG", 2}, {"LOCKERFLAG", 3}, {"BOOKMARKFLAG", 4},
         {"ALLFLAG", 8});
// The numbers skip 2 and 3, so SHAREABLE is the third pair but has value 4.
ZV_PAIRS(kContentStatus, {"ACTIVE", 0}, {"PENDING", 1}, {"SHAREABLE", 4});
ZV_PAIRS(kPermission, {"PUBLIC", 0}, {"PRIVATE", 1}, {"FRIENDS_ONLY", 2});
ZV_PAIRS(kPermissionFlags, {"NOFLAG", 0}, {"PUBLICFLAG", 1}, {"PRIVATEFLAG", 2}, {"FRIENDSONLYFLAG", 3},
         {"PUBLICFRIENDSFLAG", 4});
ZV_PAIRS(kLeaderboardType, {"MOST_RECENT", 0}, {"HIGHEST_RATED", 1}, {"MOST_USED", 2});
ZV_PAIRS(kResult, {"SUCCESS", 0}, {"FAILURE", 1});
ZV_PAIRS(kAddressType, {"INTERNAL_IPPORT", 0}, {"EXTERNAL_IPPORT", 1}, {"XBOX_SERVER_ADDRESS", 2});
ZV_PAIRS(kTelemetryOption, {"TELEMETRY_OPT_OUT", 0}, {"TELEMETRY_OPT_IN", 1});
ZV_PAIRS(kUpnpStatus, {"UPNP_UNKNOWN", 0}, {"UPNP_ENABLED", 1});
// The unknown entry comes last with value 4; 0 means open.
ZV_PAIRS(kNatType, {"NAT_TYPE_OPEN", 0}, {"NAT_TYPE_MODERATE", 1}, {"NAT_TYPE_STRICT_SEQUENTIAL", 2},
         {"NAT_TYPE_STRICT", 3}, {"NAT_TYPE_UNKNOWN", 4});
// Values 0 and 1 have two names each. A search by value that stops at the first match returns the
// upper one, so the order of these pairs matters.
ZV_PAIRS(kClientType, {"CLIENT_TYPE_GAMEPLAY_USER", 0}, {"CLIENT_TYPE_CONSOLE_USER", 0},
         {"CLIENT_TYPE_HTTP_USER", 1}, {"CLIENT_TYPE_WEB_ACCESS_LAYER", 1},
         {"CLIENT_TYPE_DEDICATED_SERVER", 2}, {"CLIENT_TYPE_INVALID", 3});
ZV_PAIRS(kDisconnectReason, {"DUPLICATE_LOGIN", 0});

}  // namespace

// Each map points into an array above, so the arrays must be defined first and last as long as the
// maps; both have static storage.
ZV_MAP(kAuthTokenTypeMap, kTokenType);
ZV_MAP(kAuthAccountStatusMap, kAccountStatus);
ZV_MAP(kAuthEmailStatusMap, kEmailStatus);
ZV_MAP(kAuthStatusReasonMap, kStatusReason);
ZV_MAP(kAuthGenderMap, kGender);
ZV_MAP(kAuthExternalRefTypeMap, kExternalRefType);
ZV_MAP(kAuthFieldMap, kField);
ZV_MAP(kAuthFieldValidationErrorMap, kFieldValidationError);
ZV_MAP(kLockerReferenceTypeFlagsMap, kReferenceTypeFlags);
ZV_MAP(kLockerContentStatusMap, kContentStatus);
ZV_MAP(kLockerPermissionMap, kPermission);
ZV_MAP(kLockerPermissionFlagsMap, kPermissionFlags);
ZV_MAP(kLockerLeaderboardTypeMap, kLeaderboardType);
ZV_MAP(kLockerResultMap, kResult);
ZV_MAP(kRedirectorAddressTypeMap, kAddressType);
ZV_MAP(kUtilTelemetryOptionMap, kTelemetryOption);
ZV_MAP(kUpnpStatusMap, kUpnpStatus);
ZV_MAP(kNatTypeMap, kNatType);
ZV_MAP(kClientTypeMap, kClientType);
ZV_MAP(kSessionDisconnectReasonMap, kDisconnectReason);

}  // namespace Vexil
