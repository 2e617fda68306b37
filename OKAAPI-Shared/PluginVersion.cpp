// The engine plug-in's flat interface is added here; the library exists so that hosts can link it.
namespace okaapi_shared {
int PluginAbiVersion() { return 1; }
}  // namespace okaapi_shared
