// Serves the shader core's resource registry from the streaming system's
// resource table: a listener attached on a shader core key becomes a
// streaming listener on the same resource, and the stream owner value the
// shader core reads and sets is the streaming system's current-delivery value.
//
// Keys are rebuilt by the streaming system's own rules from the name and type
// texts (so they meet the keys its loaders deliver under); a key without a
// name is matched by its hashes alone. The data the shader core is given
// stays owned by the streaming system. The delivery value is a 32-bit owner
// value to the shader core: reading keeps its low 32 bits, setting widens it
// with its sign.
//
// Threading: main thread only, like both systems. Bad input: a null listener
// is ignored; a listener the full resource table cannot take stays unbound
// (never told anything) and detaching it does nothing.
#ifndef ZANVIL_SHADERCORE_STREAMLINK_STREAMING_REGISTRY_H_
#define ZANVIL_SHADERCORE_STREAMLINK_STREAMING_REGISTRY_H_

namespace ShaderCore {

// Installs the registry (again when another was installed since). To be
// called at start before the first shader is requested.
void InstallStreamingRegistry();
// Detaches every listener still attached (each hears OnUnloaded when its
// data is present) and uninstalls the registry when it is the one installed.
// To be called after the shaders are released and before the resource table
// is cleared.
void RemoveStreamingRegistry();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_STREAMLINK_STREAMING_REGISTRY_H_
