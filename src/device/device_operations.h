#pragma once
// Plugs the device layer's operations into the link layer's job engine. Every
// front end calls it once at start-up, before it starts a worker.

void InstallDeviceOperations();
