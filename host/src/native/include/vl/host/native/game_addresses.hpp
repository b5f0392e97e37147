// Where the game keeps the data, the routines, the resume points and the operand words
// that the runtime and the native handlers use: every fixed game address is named here
// once. Offsets inside the game's records stay beside the code that reads them.
#pragma once

#include <cstdint>

namespace vl::host::native::game {

// ---- Data ----

// The index of the running mission (0: none) and, per index, the running flag.
inline constexpr uint32_t kMissionIndex = 0xA476AC;
inline constexpr uint32_t kMissionFlags = 0xA49960;

// The object the save routine runs on.
inline constexpr uint32_t kSaveObject = 0xC17034;

// The camera object.
inline constexpr uint32_t kCamera = 0xB6F028;

// The object pool's pointer (the pool: objects base at +0, count at +8), the size of
// one object and where an object keeps its 16-bit model index.
inline constexpr uint32_t kObjectPool = 0xB7449C;
inline constexpr uint32_t kObjectSize = 412;
inline constexpr uint32_t kModelIndexOffset = 0x22;

// The game's pointer to its list of video-mode texts (u32).
inline constexpr uint32_t kVideoModeList = 0xC920D0;

// A flag byte of the controller settings (the joypad bindings are examined only while it
// is non-zero) and the joypad bindings: kJoypadBindingCount words, kJoypadBindingStride
// bytes apart.
inline constexpr uint32_t kJoypadBindingsFlag = 0xC92148;
inline constexpr uint32_t kJoypadBindings = 0xB70D20;
inline constexpr uint32_t kJoypadBindingStride = 32;
inline constexpr uint32_t kJoypadBindingCount = 59;

// The render engine instance (u32).
inline constexpr uint32_t kRenderEngine = 0xC97B24;

// ---- Panorama data ----

// The camera object's matrix pointer (u32; the position at +0x30 when non-zero) and the
// camera object's own position (3 float), used when there is no matrix.
inline constexpr uint32_t kCameraMatrix = 0xB6F03C;
inline constexpr uint32_t kCameraPlacement = 0xB6F02C;
// The scene camera (u32), the screen width and height (i32), the corona textures (9 u32
// texture pointers), the far and near clip distances and the far and near screen depths
// (float), and a weather value that spreads the coronas (float).
inline constexpr uint32_t kSceneCamera = 0xC1703C;
inline constexpr uint32_t kScreenWidth = 0xC17044;
inline constexpr uint32_t kScreenHeight = 0xC17048;
inline constexpr uint32_t kCoronaTextures = 0xC3E000;
inline constexpr uint32_t kFarClip = 0xC3EF9C;
inline constexpr uint32_t kNearClip = 0xC3EFA0;
inline constexpr uint32_t kFarScreenDepth = 0xC4B8D4;
inline constexpr uint32_t kNearScreenDepth = 0xC4B8D8;
inline constexpr uint32_t kCoronaWeather = 0xC81300;
// The current area (u32; non-zero inside interiors).
inline constexpr uint32_t kCurrentArea = 0xB72914;

// ---- Panorama distant traffic: the path areas ----

// Per-area tables of 64 u32, indexed by area: the node array, the navigation-link array,
// the link array and the navigation-link index array (null while the area is not
// loaded), and the node, navigation-link and link counts.
inline constexpr uint32_t kPathNodes = 0x96F854;
inline constexpr uint32_t kPathNavLinks = 0x96F974;
inline constexpr uint32_t kPathLinks = 0x96FA94;
inline constexpr uint32_t kPathNavLinkIndices = 0x96FDF4;
inline constexpr uint32_t kPathNodeCounts = 0x970114;
inline constexpr uint32_t kPathNavLinkCounts = 0x970354;
inline constexpr uint32_t kPathLinkCounts = 0x970474;

// ---- Panorama: distant traffic (data) ----

// The traffic density (float) and a weather value that thins the traffic (float; the
// other is kCoronaWeather). The traffic also reads the far distance it fills
// (kTimecycleFarClip, as the view distance extends it), the clock (kClockHours,
// kClockMinutes), the frame's time step (kTimeStep) and, to age its ground probes, the
// millisecond timer kTimerMs.
inline constexpr uint32_t kTrafficDensity = 0x8A5B20;
inline constexpr uint32_t kTrafficWeather = 0xC81324;
// The vehicle pool's pointer (the pool: objects at +0, flag bytes at +4, size at +8) and
// the size of one vehicle object.
inline constexpr uint32_t kVehiclePool = 0xB74494;
inline constexpr uint32_t kVehicleSize = 2584;
// The active camera's index (byte) and the cameras' records, kCameraRecordSize bytes
// apart, each starting with its field of view (float).
inline constexpr uint32_t kActiveCameraIndex = 0xB6F081;
inline constexpr uint32_t kCameraFovs = 0xB6F250;
inline constexpr uint32_t kCameraRecordSize = 568;
// The path finder, the object of the path-area request below.
inline constexpr uint32_t kPathFinder = 0x96F050;

// ---- Panorama: distant traffic (routines) ----

// The request for the path areas of a rectangle (thiscall on kPathFinder: min x, max x,
// min y, max y as floats).
inline constexpr uint32_t kPathAreaRequest = 0x450D70;
// The ground height below a point (cdecl: x, y, z, found flag address, 0; on the x87
// stack) and the water level at a point (cdecl: x, y, z, level address, 0, 0; non-zero
// low byte when found).
inline constexpr uint32_t kGroundHeight = 0x5696C0;
inline constexpr uint32_t kWaterLevel = 0x6E8580;

// ---- StablePatch: data ----

// The operand words that hold the addresses of the game's horizontal and vertical 2D scale
// constants (floats); the screen's size is kScreenWidth and kScreenHeight above.
inline constexpr uint32_t kScaleXOperand = 0x53E474;
inline constexpr uint32_t kScaleYOperand = 0x53E3E9;

// The model infos: one u32 per model index.
inline constexpr uint32_t kModelInfos = 0xA9B0C8;

// The operand words that give the script space: its base, the address of the word with the
// number of the mission being started, the main script's size and the mission area's size.
inline constexpr uint32_t kScriptBaseOperand = 0x5D5380;
inline constexpr uint32_t kMissionVariableOperand = 0x48995B;
inline constexpr uint32_t kMainScriptSizeOperand = 0x468E75;
inline constexpr uint32_t kMissionSizeOperand = 0x489A5B;

// The frame loop's pacing: zero while the loop must not be paced (u32); the menu frame
// limiter (byte, non-zero: on); a byte that asks for pacing when it is 1; the game's own
// frame limit (i32).
inline constexpr uint32_t kFramePacingActive = 0xC920E8;
inline constexpr uint32_t kMenuFrameLimiter = 0xBA6794;
inline constexpr uint32_t kFramePacingRequest = 0xA43088;
inline constexpr uint32_t kGameFrameLimit = 0xC1704C;

// ---- StablePatch: speech ----

// The speech lookup tables: the specific-line records (16 bytes: a 16-bit key, then seven
// 16-bit values; a key of -1 ends them), the special voice records (45 of three 16-bit
// values) and their 20-byte name slots.
inline constexpr uint32_t kSpecificLines = 0x8C6A68;
inline constexpr uint32_t kSpecialVoices = 0x8C6948;
inline constexpr uint32_t kSpecialVoiceNames = 0x8C65C0;
// The misplaced {bank, first sound} entries and where they belong: byte pairs (2 bytes
// apart), then 16-bit pairs (4 bytes apart).
inline constexpr uint32_t kBytePairsGangFrom = 0x8B98AC, kBytePairsGangTo = 0x8B1C94;
inline constexpr uint32_t kBytePairsGirlfriendFrom = 0x8B9A4E, kBytePairsGirlfriendTo = 0x8B48AA;
inline constexpr uint32_t kBytePairsShopFrom = 0x8B9BF0, kBytePairsShopTo = 0x8B160C;
inline constexpr uint32_t kBytePairsTauntFrom = 0x8B9D92, kBytePairsTauntTo = 0x8B17AE;
inline constexpr uint32_t kBytePairTypoFrom = 0x8B9012, kBytePairTypoTo = 0x8B13FA;
inline constexpr uint32_t kWordPairsAFrom = 0x8BBBD0, kWordPairsATo = 0x8BB558;
inline constexpr uint32_t kWordPairsBFrom = 0x8C5AE0, kWordPairsBTo = 0x8C6398;
inline constexpr uint32_t kWordPairsCFrom = 0x8C61A0, kWordPairsCTo = 0x8C4388;
inline constexpr uint32_t kWordPairsDFrom = 0x8BC268, kWordPairsDTo = 0x8BC718;
inline constexpr uint32_t kWordPairsEFrom = 0x8C3B70, kWordPairsETo = 0x8C1060;

// The conversation state (u32) that the speech replies look at.
inline constexpr uint32_t kConversationState = 0x9691BC;
// Where the speech mid hooks go on: after the shooter's target is kept, after a sprayed
// ped's pain line, and the good-citizen check's three ways (not a stop, the bonus paid,
// no bonus).
inline constexpr uint32_t kResumeShootTarget = 0x7427F6;
inline constexpr uint32_t kResumePainSprayedLine = 0x4B3342;
inline constexpr uint32_t kResumeGoodCitizenNoStop = 0x532102;
inline constexpr uint32_t kResumeGoodCitizenPaid = 0x5320B6;
inline constexpr uint32_t kResumeGoodCitizenUnpaid = 0x532226;

// ---- Widescreen ----

// The game's aspect ratio (float), the camera's last field of view (float), the font's
// vertical scale (float), and the two bytes that select cutscene framing; the screen size is
// kScreenWidth and kScreenHeight above.
inline constexpr uint32_t kAspectRatio = 0xC3EFA4;
inline constexpr uint32_t kCameraFov = 0x8D5038;
inline constexpr uint32_t kFontScaleY = 0xC71A68;
inline constexpr uint32_t kCutsceneFramingA = 0xB5F851;
inline constexpr uint32_t kCutsceneFramingB = 0xB6F065;

// The number of lines a text occupies when printed (cdecl: p, y, text).
inline constexpr uint32_t kTextLineCount = 0x71A5E0;

// Where the widescreen mid hooks resume.
inline constexpr uint32_t kResumeFrustumFov = 0x514D70;
inline constexpr uint32_t kResumeAimWidthA = 0x50AD5F;
inline constexpr uint32_t kResumeAimWidthB = 0x514993;
inline constexpr uint32_t kResumeAimAfterAspectDivide = 0x50AD7F;
inline constexpr uint32_t kResumeSkySpreadA = 0x714847;
inline constexpr uint32_t kResumeSkySpreadB = 0x714864;
inline constexpr uint32_t kResumeSpriteWidthA = 0x70CEDE;
inline constexpr uint32_t kResumeSpriteWidthB = 0x71DA73;
inline constexpr uint32_t kResumeWheelCamFov = 0x51212C;

// The game's millisecond clock (u32), its filled-rectangle routine (cdecl: rectangle,
// colour), and where the cutscene-border hooks resume.
inline constexpr uint32_t kGameClockMs = 0xB7CB84;
inline constexpr uint32_t kDrawFilledRect = 0x727B60;
inline constexpr uint32_t kResumeHelpTextBorder = 0x58BB94;
inline constexpr uint32_t kResumeSkipBorderConditionA = 0x53E2AF;
inline constexpr uint32_t kResumeSkipBorderConditionB = 0x5AF8BB;

// The menu map: its centre x (float, 640-unit space), the flag byte that moves it with
// the canvas, the flag byte that keeps full-screen sprites as they are; the loading
// screen's index (u32) and its seven texture pointers; the factor ws_stretch_x applies.
inline constexpr uint32_t kMapCentreX = 0xBA67B0;
inline constexpr uint32_t kMapFollowsCanvas = 0xBA67C0;
inline constexpr uint32_t kMapSpritesKept = 0xBA67A1;
inline constexpr uint32_t kLoadingScreenIndex = 0x8D093C;
inline constexpr uint32_t kLoadingScreenTextures = 0xBAB35C;
inline constexpr uint32_t kStretchXFactor = 0x859520;
inline constexpr uint32_t kResumeMapInitOrigin = 0x5751AB;
inline constexpr uint32_t kResumeMapClampOrigin = 0x578821;
// Works out the map's zoom reference point (cdecl: the point, the map's + 0x70).
inline constexpr uint32_t kMapZoomReference = 0x583530;

// The game's 2D flush (cdecl, no arguments). 2D drawing is pending while the u32 at the
// guest address that kRenderEngine holds is non-zero.
inline constexpr uint32_t kFlush2d = 0x71A210;
// The texts that mission scripts put on the screen (96 records of 68 bytes) and the number
// used this frame (u16); their rectangles (128 records of 60 bytes) and their number (u16).
inline constexpr uint32_t kScriptTexts = 0xA913E8;
inline constexpr uint32_t kScriptTextCount = 0xA44B68;
inline constexpr uint32_t kScriptRects = 0xA92D68;
inline constexpr uint32_t kScriptRectCount = 0xA44B5C;
// The two script menu panels (u32 pointers, 0: none); kMapSpritesKept above also keeps
// them where the game put them.
inline constexpr uint32_t kScriptMenuPanels = 0xBA82D8;
// The operand word of a game instruction that holds the address of the HUD's horizontal
// scale (float), which texts anchored beside the radar follow.
inline constexpr uint32_t kHudScaleXOperand = 0x58BFFE;
// The game's text object, the lookup of a text by its key (thiscall: the key), the
// insertion of numbers (cdecl: text, number 1, number 2, -1, -1, -1, -1, destination)
// and the width of a text (cdecl: text, 1, 1; the width in st(0)).
inline constexpr uint32_t kGameText = 0xC1B340;
inline constexpr uint32_t kTextLookup = 0x6A0050;
inline constexpr uint32_t kInsertNumbers = 0x69DE90;
inline constexpr uint32_t kTextWidth = 0x71A0E0;
// The routines that the menu tail hooks run: the two script menu draws (cdecl: menu
// index, byte) and the front-end menu's draw (thiscall, no stack arguments).
inline constexpr uint32_t kScriptMenuDrawA = 0x580E00;
inline constexpr uint32_t kScriptMenuDrawB = 0x5816E0;
inline constexpr uint32_t kMenuDraw = 0x57C290;

// ---- Routines ----

// The save routine (thiscall, the 0-based slot).
inline constexpr uint32_t kSaveRoutine = 0x619060;

// The camera's routines, called with the camera as `this`.
inline constexpr uint32_t kRestoreCamera = 0x50B930;  // no stack arguments
inline constexpr uint32_t kFixCamera = 0x50BEC0;      // position, zero vector
inline constexpr uint32_t kLookAt = 0x50C8B0;         // target, 2, 1

// The number of video modes (cdecl, no arguments), and a mode's information (cdecl: a
// 24-byte block, the mode index).
inline constexpr uint32_t kVideoModeCount = 0x7F2CC0;
inline constexpr uint32_t kVideoModeInfo = 0x7F2CF0;

// Applies the default joypad layout to the controls object (thiscall, one argument).
inline constexpr uint32_t kApplyDefaultJoypad = 0x530B00;

// ---- Panorama routines (all cdecl) ----

// The colour of traffic-light phase 1 and phase 2 (no arguments; 0 green, 1 amber, 2 red
// in the low byte of eax).
inline constexpr uint32_t kTrafficLightPhase1 = 0x49D350;
inline constexpr uint32_t kTrafficLightPhase2 = 0x49D3A0;
// The clock within the hours (first hour, last hour): the low byte of eax.
inline constexpr uint32_t kClockWithinHours = 0x52CEE0;
// The 2D primitive (type, vertices, count).
inline constexpr uint32_t kDraw2dPrimitive = 0x734E90;
// Whether a point is on screen (point, screen point, width, height, 1, 1): the low byte.
inline constexpr uint32_t kPointOnScreen = 0x70CE30;
// The immediate-mode 3D drawing: prepare (vertices, count, 0, flags) gives non-zero on
// success, draw (type, indices, count), end.
inline constexpr uint32_t kIm3dTransform = 0x7EF450;
inline constexpr uint32_t kIm3dDrawIndexed = 0x7EF550;
inline constexpr uint32_t kIm3dEnd = 0x7EF520;

// ---- Panorama: distant lamps (cdecl) ----

// The model index of a name (NUL-terminated name, 4-byte cell): writes the index into
// the cell when the name is known.
inline constexpr uint32_t kModelIndexByName = 0x4C5940;
// The angle in degrees that an entity's traffic light faces (the entity; the angle in
// st(0)), and the addition of a dynamic point light (14 words: type, position, direction,
// radius, red, green, blue, 0, 0, 0).
inline constexpr uint32_t kTrafficLightAngle = 0x49D520;
inline constexpr uint32_t kAddPointLight = 0x7000E0;
// The operand word that holds the address of the model records' table (one u32 record
// pointer per model index).
inline constexpr uint32_t kModelRecordsOperand = 0x49DB85;
// The clock's minutes and hours (bytes), the millisecond timer (u32) and the frame's time
// step in fiftieths of a second (float).
inline constexpr uint32_t kClockMinutes = 0xB70152;
inline constexpr uint32_t kClockHours = 0xB70153;
inline constexpr uint32_t kTimerMs = 0xB7CB7C;
inline constexpr uint32_t kTimeStep = 0xB7CB5C;
// Of the current time-cycle values: the sprite size and brightness factors and the far
// clip (floats). The field of view is kCameraFov above.
inline constexpr uint32_t kTimecycleSpriteSize = 0xB7C4E0;
inline constexpr uint32_t kTimecycleSpriteBrightness = 0xB7C4E4;
inline constexpr uint32_t kTimecycleFarClip = 0xB7C4F0;
// The fog start of the current time-cycle values (float), next to the far clip.
inline constexpr uint32_t kTimecycleFogStart = 0xB7C4F4;

// ---- Panorama: view and draw distances ----

// Non-zero while the view must not be pushed out, besides the current area and
// kCutsceneFramingA: a u32 and two floats.
inline constexpr uint32_t kViewPushGuardWord = 0x96A7CC;
inline constexpr uint32_t kViewPushGuardFloatA = 0xC8132C;
inline constexpr uint32_t kViewPushGuardFloatB = 0xC81334;
// The camera's LOD distance multiplier is the float at kCamera + kCameraLodMultiplierOffset.
inline constexpr uint32_t kCameraLodMultiplierOffset = 0xF0;
// The base distance of the normal objects' visibility (float).
inline constexpr uint32_t kObjectBaseDistance = 0xB76848;
// The procedural objects' draw distance and its multiplier (floats), applied while the
// visual effects quality (kVisualFxQuality) is at most 1.
inline constexpr uint32_t kProceduralDistance = 0x8D132C;
inline constexpr uint32_t kProceduralDistanceScale = 0x858B8C;
// The fade constants of object alpha (floats): the plain fade, the range above which a
// fade grows with the range, and that fade's slope and offset.
inline constexpr uint32_t kObjectFade = 0x858BA4;
inline constexpr uint32_t kObjectFadeLongRange = 0x858A28;
inline constexpr uint32_t kObjectFadeSlope = 0x863E0C;
inline constexpr uint32_t kObjectFadeOffset = 0x85862C;

// ---- StablePatch: routines and resume points ----

// Whether the frame loop is to be paced (thiscall on kFramePacingObject, no arguments,
// the answer in the low byte).
inline constexpr uint32_t kFramePacingCheck = 0x5071D0;
inline constexpr uint32_t kFramePacingObject = 0xB6BC90;

// A frame's node id (cdecl, the frame).
inline constexpr uint32_t kFrameNodeId = 0x732A20;

// Where the frame loop goes on after its pacing, and where it goes when it is not paced.
inline constexpr uint32_t kFramePacingDone = 0x748D98;
inline constexpr uint32_t kFramePacingSkipped = 0x748DA3;

// ---- StablePatch: script, 2D scaling, HUD, text and units fixes ----

// The operand word addressing the stats record (its dword at +56 is the workout day), and
// the calendar's day and month (bytes) as scripts read them.
inline constexpr uint32_t kStatsRecordOperand = 0x55C0D8;
inline constexpr uint32_t kCalendarDay = 0xB70154;
inline constexpr uint32_t kCalendarMonth = 0xB70155;
// Where the script calendar read and the cop-kind choice go on after their hooks.
inline constexpr uint32_t kResumeScriptDate = 0x470B11;
inline constexpr uint32_t kResumeBikerCop = 0x464FB5;

// Operand words of the 2D constants: the map's horizontal and vertical scale, the menu
// text wrap of the replay screen, the sliding mission title (the dword addresses a record
// whose float at +4 is the slide), its wrap, the odd job text, and the text padding.
inline constexpr uint32_t kMapScaleXOperand = 0x5733FF;
inline constexpr uint32_t kMapScaleYOperand = 0x57342F;
inline constexpr uint32_t kReplayWrapOperand = 0x45C257;
inline constexpr uint32_t kMissionTitleSlideOperand = 0x58C91B;
inline constexpr uint32_t kMissionTitleWrapOperand = 0x58D2DD;
inline constexpr uint32_t kOddJobSlideOperand = 0x58D079;
inline constexpr uint32_t kTextPaddingXOperand = 0x719C0F;
inline constexpr uint32_t kTextPaddingYOperand = 0x719C29;
// Where the credits, the credits' end and the big message go on after their hooks.
inline constexpr uint32_t kResumeCreditsHeight = 0x5A8666;
inline constexpr uint32_t kResumeCreditsEndHeight = 0x5AF8CF;
inline constexpr uint32_t kResumeBigMessageWidth = 0x58C916;

// The zone grid: operand words of its half extent and cell density along x and y, and the
// operand word holding the address of its lock table.
inline constexpr uint32_t kZoneHalfWidthOperand = 0x572137;
inline constexpr uint32_t kZoneDensityXOperand = 0x57213D;
inline constexpr uint32_t kZoneHalfHeightOperand = 0x57214C;
inline constexpr uint32_t kZoneDensityYOperand = 0x572155;
inline constexpr uint32_t kZoneLockTableOperand = 0x57216A;
// The operand word addressing the zone-name colour entry (its bytes at +12 to +14), and
// the one holding the address of the word that points at the zone's gang record (its gang
// strength byte at +14).
inline constexpr uint32_t kZoneNameColourOperand = 0x58ADF6;
inline constexpr uint32_t kZoneGangOperand = 0x58ADB1;
// Where the loading-screen change, the last splash and the HUD set-up go on after their
// hooks; the splash index is kLoadingScreenIndex above.
inline constexpr uint32_t kResumeLoadingScreenChange = 0x590AE4;
inline constexpr uint32_t kResumeLastSplash = 0x590048;
inline constexpr uint32_t kResumeMinimalHud = 0x58890A;

// The font's centre size (cdecl, a float).
inline constexpr uint32_t kFontSetCentreSize = 0x7194E0;

// ---- StablePatch: streaming, saves, replays and world objects ----

// The import slots of the game's wait for a kernel object and its semaphore release
// (u32: the address of the stdcall kernel function).
inline constexpr uint32_t kImportWaitForSingleObject = 0x858088;
inline constexpr uint32_t kImportReleaseSemaphore = 0x85808C;
// Where the CD stream sync and the streaming thread's completion go on after their hooks.
inline constexpr uint32_t kResumeCdStreamSync = 0x156CDBB;
inline constexpr uint32_t kResumeCdStreamThreadDone = 0x406681;
// Whether an object is on screen (thiscall, a byte), and the removal of an entity from
// the world (cdecl, the entity).
inline constexpr uint32_t kObjectIsVisible = 0x536BC0;
inline constexpr uint32_t kWorldRemove = 0x563280;
// The player's ped (cdecl, the player number or -1 for the current one).
inline constexpr uint32_t kFindPlayerPed = 0x56E210;
// The player's rebuild after a replay (cdecl: ped, 0); the operand word holding the base
// of the animation blocks' streaming indices; the animation block's index by name (cdecl),
// a streaming request (cdecl: index, flags) and the load of every request (cdecl, 1).
inline constexpr uint32_t kRebuildPlayer = 0x5A82C0;
inline constexpr uint32_t kAnimBlockBaseOperand = 0x5A814E;
inline constexpr uint32_t kAnimBlockIndex = 0x4D3990;
inline constexpr uint32_t kStreamingRequest = 0x4087E0;
inline constexpr uint32_t kStreamingLoadAll = 0x40EA10;
// Whether a model is a train (cdecl, the model), a train's constructor (thiscall: model,
// a byte), and the removal of a vehicle from the interesting list (cdecl, the vehicle).
inline constexpr uint32_t kIsTrainModel = 0x4C5AD0;
inline constexpr uint32_t kTrainConstructor = 0x6F6030;
inline constexpr uint32_t kForgetInterestingVehicle = 0x423ED0;
// The operand words of the plane sectors' x scale and offset and y scale and offset (each
// the address of a float).
inline constexpr uint32_t kPlaneSectorScaleXOperand = 0x41ACEF;
inline constexpr uint32_t kPlaneSectorOffsetXOperand = 0x41ACF8;
inline constexpr uint32_t kPlaneSectorScaleYOperand = 0x41AD3E;
inline constexpr uint32_t kPlaneSectorOffsetYOperand = 0x41AD44;
// The loaders of one text IPL line: a pickup (cdecl, line), a car generator (cdecl: line,
// 0) and a stunt jump (cdecl, line).
inline constexpr uint32_t kLoadPickupLine = 0x5B47B0;
inline constexpr uint32_t kLoadCarGeneratorLine = 0x5B4740;
inline constexpr uint32_t kLoadStuntJumpLine = 0x5B45D0;
// Operand words holding the addresses of what a new game resets: three flag bytes, nine
// counters, one timer (float) and two flag bytes that a new game sets.
inline constexpr uint32_t kNewGameFlagOperands[] = {0x63E8D9, 0x44AC98, 0x44B49E};
inline constexpr uint32_t kNewGameCounterOperands[] = {0x421321, 0x42131B, 0x55C844, 0x55CA3A, 0x55CF40,
                                                       0x55CF2C, 0x55CFC2, 0x55C5E6, 0x55D044};
inline constexpr uint32_t kNewGameTimerOperand = 0x42136B;
inline constexpr uint32_t kNewGameSetFlagOperands[] = {0x4758A6, 0x4758C5};

// ---- StablePatch: lights, sky and effects ----

// The visual effects quality (i32: 0 low to 3 very high).
inline constexpr uint32_t kVisualFxQuality = 0xA9AE54;
// The operand word addressing the sun's direction table (12 bytes a direction) and the one
// holding the address of the current direction's index.
inline constexpr uint32_t kSunDirectionsOperand = 0x6FC5BA;
inline constexpr uint32_t kSunDirectionIndexOperand = 0x6FC633;
// The operand word holding the address of the sun's far clip (float).
inline constexpr uint32_t kSunFarClipOperand = 0x6FC5AA;
// The mirror's raster and depth raster (u32), and the 8 bytes of multisampling settings
// that rasters are created with.
inline constexpr uint32_t kMirrorRaster = 0xC7C71C;
inline constexpr uint32_t kMirrorDepthRaster = 0xC7C720;
inline constexpr uint32_t kRasterMultisampling = 0xC9C050;
// A raster's creation (cdecl: width, height, depth, flags).
inline constexpr uint32_t kRasterCreate = 0x7FB230;
// Where the extra directionals, the sun's directional, the material colour save, the sun's
// far clip and the road reflection go on after their hooks.
inline constexpr uint32_t kResumeExtraDirectionals = 0x73588F;
inline constexpr uint32_t kResumeDirectionalFromSun = 0x735629;
inline constexpr uint32_t kResumeLightMaterialsSave = 0x4C8311;
inline constexpr uint32_t kResumeSunFarClip = 0x6FC5AE;
inline constexpr uint32_t kResumeRoadReflectionDepth = 0x6FB9A1;

// ---- StablePatch: peds, weapons and animations ----

// The current player's number (byte); the player records are 400 bytes each from
// kPlayerPed (the ped at +0, the remote-controlled vehicle at +0xB0).
inline constexpr uint32_t kCurrentPlayer = 0xB7CD74;
// The list of peds drawn in one pass with their weapons: the first node (u32; the ped at
// +0, the next node at +4) and the address that ends it.
inline constexpr uint32_t kOnePassPedsFirst = 0xC88234;
inline constexpr uint32_t kOnePassPedsEnd = 0xC88224;
// The word that is 2 while the camera's view is up, a byte set while the mouse steers the
// camera and the follow-car camera's mode word (3: steered by the mouse).
inline constexpr uint32_t kCameraViewMode = 0xA44490;
inline constexpr uint32_t kMouseSteering = 0xB6EC2E;
inline constexpr uint32_t kFollowCarMode = 0x8CC384;
// The vectors a weapon is placed with: the translation and rotation axis of a weapon worn
// on the back, and those of weapon type 46 (the parachute).
inline constexpr uint32_t kBackWeaponTranslation = 0x8D6098;
inline constexpr uint32_t kBackWeaponAxis = 0x8D60A4;
inline constexpr uint32_t kParachuteTranslation = 0x8D60B0;
inline constexpr uint32_t kParachuteAxis = 0x8D2338;
// A skinned clump's animation hierarchy (cdecl, the clump), a bone's index (cdecl:
// hierarchy, bone id) and the hierarchy's matrix array (cdecl, the hierarchy).
inline constexpr uint32_t kSkinClumpHierarchy = 0x734A40;
inline constexpr uint32_t kBoneIndex = 0x7C51A0;
inline constexpr uint32_t kBoneMatrices = 0x7C5120;
// The matrix translation (cdecl: matrix, vector, combine) and rotation (cdecl: matrix,
// axis, degrees as a float, combine); a frame's update of its objects (cdecl, the frame),
// a clump's render (cdecl, the clump) and a clump's first atomic (cdecl, the clump).
inline constexpr uint32_t kMatrixTranslate = 0x7F2450;
inline constexpr uint32_t kMatrixRotate = 0x7F1FD0;
inline constexpr uint32_t kFrameUpdateObjects = 0x7F0910;
inline constexpr uint32_t kClumpRender = 0x749B20;
inline constexpr uint32_t kClumpFirstAtomic = 0x7348C0;
// A ped's weapon skill (thiscall, a byte), the weapon info (cdecl: type, skill), the
// ped's muzzle flash set for one hand (thiscall, the hand) and its reset (thiscall).
inline constexpr uint32_t kPedWeaponSkill = 0x5E6580;
inline constexpr uint32_t kWeaponInfo = 0x743C60;
inline constexpr uint32_t kPedSetGunFlash = 0x5DF400;
inline constexpr uint32_t kPedResetGunFlash = 0x5DF4E0;
// A clump's running animation of an id (cdecl: clump, id; 0 when none runs).
inline constexpr uint32_t kClumpAnimAssociation = 0x4D68B0;
// The jetpack's hover test (thiscall on the task, a byte), whether the player is on a
// mission (cdecl, a byte) and whether a ped is in a player's group (cdecl: ped, a byte).
inline constexpr uint32_t kJetpackHoverTest = 0x53FE70;
inline constexpr uint32_t kPlayerOnMission = 0x464D50;
inline constexpr uint32_t kPedInPlayersGroup = 0x5F7F10;
// Where the ped hooks go on: the jetpack's hover, the weapon range's vehicle check, the
// bicycle fire's driver, the follow-car camera's mouse test, the riot's skip of a
// target, the gang war's blip and the damage event's two ways (hurt, not hurt).
inline constexpr uint32_t kResumeJetpackHover = 0x67EDAF;
inline constexpr uint32_t kResumeWeaponRangeVehicle = 0x73B3B4;
inline constexpr uint32_t kResumeBicycleFireDriver = 0x53A9AE;
inline constexpr uint32_t kResumeFollowCarMouse = 0x52561A;
inline constexpr uint32_t kResumeRiotSkipTarget = 0x6CD7F4;
inline constexpr uint32_t kResumeGangWarBlip = 0x1560B61;
inline constexpr uint32_t kResumeDamageChecked = 0x4B339C;
inline constexpr uint32_t kResumeDamageOther = 0x4B3238;

// ---- StablePatch: shadows ----

// The shadow atomic renderer (cdecl, the atomic); a camera's clear (cdecl: camera,
// colour, flags), the begin of its update (cdecl, the camera; non-zero on success) and
// its end (cdecl, the camera); the shadow camera's raster inversion (thiscall).
inline constexpr uint32_t kShadowAtomicRender = 0x7491C0;
inline constexpr uint32_t kCameraClear = 0x7EE340;
inline constexpr uint32_t kCameraBeginUpdate = 0x7EE190;
inline constexpr uint32_t kCameraEndUpdate = 0x7EE180;
inline constexpr uint32_t kShadowCameraInvert = 0x705660;
// The ped intelligence's jetpack task (thiscall, 0 when none) and the jetpack's render
// (thiscall, the ped).
inline constexpr uint32_t kPedJetpackTask = 0x601110;
inline constexpr uint32_t kJetpackRender = 0x67F6A0;
// The stencil shadows' three pad pointers (u32), and where their set-up goes on.
inline constexpr uint32_t kStencilShadowPads[] = {0xC6A170, 0xC6A174, 0xC6A178};
inline constexpr uint32_t kResumeStencilShadowPads = 0x711E08;
// Where the shadow point transform goes on.
inline constexpr uint32_t kResumeShadowPointTransform = 0x7098C3;
// ---- StablePatch: rotors and vehicle animations ----

// The game's time step is kTimeStep above; its millisecond clock is kGameClockMs.
// The operand words holding the addresses of the two floats the engine compartment's code
// reads as its speed.
inline constexpr uint32_t kEngineCompSpeedOperands[] = {0x6AC2C0, 0x6ACB93};
// An atomic's alpha (cdecl: atomic, alpha); a frame's node name is kFrameNodeName below.
inline constexpr uint32_t kSetAtomicAlpha = 0x6D2960;
// The operand words of the game's code that hold the render callbacks it gives big
// vehicles' atomics and the two static rotors' atomics (kShadowAtomicRender, the default
// atomic render callback, stands in when such a word is 0).
inline constexpr uint32_t kBigVehicleAlphaCallbackOperand = 0x4C797B;
inline constexpr uint32_t kStaticRotorCallbackOperand = 0x4C7899;
inline constexpr uint32_t kStaticRotor2CallbackOperand = 0x4C78B2;
// Where the plane's rotors, the quad's handlebar, the open-top test and nitrous go on
// after their hooks, and where the Firela's ladder takes the hydraulics controls and its
// camera control.
inline constexpr uint32_t kResumePlaneRenderRotors = 0x6D0E60;
inline constexpr uint32_t kResumeQuadHandlebar = 0x6B7938;
inline constexpr uint32_t kResumeOpenTopOrQuad = 0x5E69C4;
inline constexpr uint32_t kResumeNitrousReverse = 0x6A4081;
inline constexpr uint32_t kFirelaHydraulics = 0x6B200F;
inline constexpr uint32_t kFirelaCameraControl = 0x52551E;

// ---- StablePatch: vehicle damage, repair and trailers ----

// Where the car repair goes on once its saved registers are popped.
inline constexpr uint32_t kResumeAutomobileFix = 0x6A356F;
// An object's render (thiscall, no stack words); the vehicle colours' routine for one
// atomic (cdecl: atomic, the address of the restore records' end pointer), and a routine
// for every atomic of a clump (cdecl: clump, routine, its data).
inline constexpr uint32_t kRenderObject = 0x534310;
inline constexpr uint32_t kSetVehicleColours = 0x4C83E0;
inline constexpr uint32_t kClumpForAllAtomics = 0x749B70;
// Where the detached part's render and the damaged component's choice go on.
inline constexpr uint32_t kResumeDetachedPartRender = 0x59F1F2;
inline constexpr uint32_t kResumeCarDamageComponent = 0x5428EF;
// The scene's directional light (u32; bit 0 of its flags byte at +2: it lights atomics).
inline constexpr uint32_t kDirectionalLight = 0xC886EC;
// The three branches of the vehicle lighting that a dark wreck takes: where each goes
// when taken and when not.
inline constexpr uint32_t kDarkBranchATaken = 0x5D9B09, kDarkBranchANotTaken = 0x5D9A7A;
inline constexpr uint32_t kDarkBranchBTaken = 0x5D9CAC, kDarkBranchBNotTaken = 0x5D9B4A;
inline constexpr uint32_t kDarkBranchCTaken = 0x5D9E0D, kDarkBranchCNotTaken = 0x5D9CB8;
// A frame's world matrix (cdecl, the frame).
inline constexpr uint32_t kFrameWorldMatrix = 0x7F0990;
// Where the Tug's tow bar frame goes on, and the model set-up's ways with double and
// single rear wheels.
inline constexpr uint32_t kResumeTugTowBar = 0x6AF2D2;
inline constexpr uint32_t kDoubleRearWheels = 0x4C9235;
inline constexpr uint32_t kSingleRearWheels = 0x4C9333;
// The chosen extras of the vehicle being made (i16 and u16), and where the reset of its
// components goes on.
inline constexpr uint32_t kChosenExtra = 0xB4E478;
inline constexpr uint32_t kChosenExtrasPair = 0x8A6458;
inline constexpr uint32_t kResumeResetCompsForNoExtras = 0x4C97BF;
// Where the driver's removal goes on after the vehicle's status is set.
inline constexpr uint32_t kResumeRemoveDriverStatus = 0x6D195C;

// ---- StablePatch: sky, lens flare and effects ----

// A raster's lock (cdecl: raster, level, mode; the pixels' address, 0 when it fails) and
// unlock (cdecl, the raster); the raster creation is kRasterCreate above.
inline constexpr uint32_t kRasterLock = 0x7FB2D0;
inline constexpr uint32_t kRasterUnlock = 0x7FAEC0;
// The Direct3D device's render-state setter (cdecl: state, value).
inline constexpr uint32_t kDeviceRenderState = 0x7FC2D0;
// The sprite buffer's flush (cdecl, no arguments).
inline constexpr uint32_t kSpriteFlush = 0x70CF20;
// The sprites' depth ratio (float: the constant at kSpriteDepthConstant over the scene
// camera's far plane), set with the screen depths kFarScreenDepth and kNearScreenDepth.
inline constexpr uint32_t kSpriteDepthRatio = 0xC4B8D0;
inline constexpr uint32_t kSpriteDepthConstant = 0x858624;
// The post effects' heat haze state (i32; -1 makes it start again), and the set-up of the
// back buffer's vertices (cdecl, no arguments).
inline constexpr uint32_t kHeatHazeState = 0x8D50E4;
inline constexpr uint32_t kPostFxBackBufferVertices = 0x7043D0;

// ---- Trainer ----

// The cheats' on bytes (one per cheat number), the byte the open menu holds at 1, the
// byte set while the game's own menu shows, and the player's ped (0 while there is none).
inline constexpr uint32_t kCheatStates = 0x969130;
inline constexpr uint32_t kUserPause = 0xB7CB49;
inline constexpr uint32_t kGameMenuActive = 0xBA67A4;
inline constexpr uint32_t kPlayerPed = 0xB7CD98;

// Applies a cheat (cdecl, its number), and the font routines (all cdecl): colour, print
// (x, y, text), and the state the menu sets (the 2D flush is kFlush2d): alpha fade,
// background (2 words), proportional, justify, wrap x, right wrap, edge, drop colour,
// style, scale (x, y) and alignment.
inline constexpr uint32_t kApplyCheat = 0x438370;
inline constexpr uint32_t kFontSetColour = 0x719430;
inline constexpr uint32_t kFontPrint = 0x71A700;
inline constexpr uint32_t kFontSetAlphaFade = 0x719500;
inline constexpr uint32_t kFontSetBackground = 0x7195C0;
inline constexpr uint32_t kFontSetProportional = 0x7195B0;
inline constexpr uint32_t kFontSetJustify = 0x719600;
inline constexpr uint32_t kFontSetWrapX = 0x7194D0;
inline constexpr uint32_t kFontSetRightWrap = 0x7194F0;
inline constexpr uint32_t kFontSetEdge = 0x719590;
inline constexpr uint32_t kFontSetDropColour = 0x719510;
inline constexpr uint32_t kFontSetStyle = 0x719490;
inline constexpr uint32_t kFontSetScale = 0x719380;
inline constexpr uint32_t kFontSetAlignment = 0x719610;

// The speech routines: a ped's Say (thiscall: sound id, delay in ms, probability, three
// more words; removes them and gives a 16-bit result, negative when nothing played), CJ's
// mood change (cdecl, five words), the player's vehicle (cdecl: -1, 0), the player's
// wanted record (cdecl: -1) and a task manager's active task (thiscall, no words).
inline constexpr uint32_t kSay = 0x5EFFE0;
inline constexpr uint32_t kCjMoodChange = 0x4E3ED0;
inline constexpr uint32_t kPlayerVehicle = 0x56E0D0;
inline constexpr uint32_t kPlayerWanted = 0x56E230;
inline constexpr uint32_t kActiveTask = 0x600F70;

// ---- StablePatch: vehicle models, dirt and number plates ----

// The dirt textures, one u32 per dirt level (0 clean to 15).
inline constexpr uint32_t kDirtTextures = 0xC02BD0;
// The weather region (i16) whose town a plate's design follows: 1 gives design 2, 3 and
// 4 give design 1, any other design 0.
inline constexpr uint32_t kWeatherRegion = 0xC81314;
// Where the search for a model's editable materials goes on after its hook.
inline constexpr uint32_t kResumeEditableMaterials = 0x4C9660;
// A material's texture (cdecl: material, texture); a random plate text (cdecl: buffer,
// length); a plate's texture (cdecl: text, design; the texture); a plate back's design
// (cdecl: material, design); the vehicle test that keeps the town's plate design
// (thiscall, no words; a byte); a frame's node name (cdecl, the frame; the name's
// address); and the clearing of an atomic's visibility flag (cdecl: atomic, flag).
inline constexpr uint32_t kMaterialSetTexture = 0x74DBC0;
inline constexpr uint32_t kRandomPlateText = 0x6FD5B0;
inline constexpr uint32_t kPlateTextureCreate = 0x6FDEA0;
inline constexpr uint32_t kPlateBackSetDesign = 0x6FDE50;
inline constexpr uint32_t kVehicleKeepsTownPlate = 0x6D2370;
inline constexpr uint32_t kFrameNodeName = 0x72FB30;
inline constexpr uint32_t kClearAtomicFlag = 0x732310;

}  // namespace vl::host::native::game
