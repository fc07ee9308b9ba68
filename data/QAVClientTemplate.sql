-- The workstation database: the file QAVClientTemplate.mdb that the client
-- service copies when it has no database yet. Its schema has one version, 1.
--
-- Conventions as in QAVServerTemplate.sql: automatic numbers are INTEGER
-- PRIMARY KEY AUTOINCREMENT, text compares without regard to case (user
-- names are matched by SQL equality), zero-length texts are accepted.

CREATE TABLE Settings (
    DatabaseVersion LONG,
    ServerAddress TEXT(255) COLLATE UNOCASE,
    WorkstationUUID TEXT(45) COLLATE UNOCASE
);
INSERT INTO Settings (DatabaseVersion) VALUES (1);

CREATE TABLE DeployedFrontends (
    DeployedFrontendID INTEGER PRIMARY KEY AUTOINCREMENT,
    FrontendID LONG NOT NULL,
    FrontendVersionID LONG NOT NULL,
    Username TEXT(255) COLLATE UNOCASE,
    FrontendName TEXT(255) COLLATE UNOCASE,
    FrontendLocation TEXT(255) COLLATE UNOCASE,
    FrontendFilename TEXT(255) COLLATE UNOCASE,
    AllowedAccessVersions TEXT(255) COLLATE UNOCASE,
    MDWPath TEXT(255) COLLATE UNOCASE,
    FriendlyVersionNumber TEXT(50) COLLATE UNOCASE,
    IconFile TEXT(255) COLLATE UNOCASE,
    DesktopIconPath TEXT(255) COLLATE UNOCASE,
    MenuIconPath TEXT(255) COLLATE UNOCASE,
    DestinationLocation LONG,
    CustomDestinationLocation TEXT(255) COLLATE UNOCASE,
    FileCount LONG
);
CREATE INDEX "DeployedFrontends.FrontendID" ON DeployedFrontends (FrontendID);
CREATE INDEX "DeployedFrontends.FrontendVersionID" ON DeployedFrontends (FrontendVersionID);
CREATE INDEX "DeployedFrontends.Username" ON DeployedFrontends (Username);

-- No relation: the client service deletes file rows itself.
CREATE TABLE DeployedFrontendFiles (
    DeployedFrontendID LONG NOT NULL,
    Filename TEXT(255) COLLATE UNOCASE,
    FileSize CURRENCY,
    MD5Hash TEXT(32) COLLATE UNOCASE
);
CREATE INDEX "DeployedFrontendFiles.DeployedFrontendID" ON DeployedFrontendFiles (DeployedFrontendID);

CREATE TABLE UserPaths (
    FullUsername TEXT(255) COLLATE UNOCASE NOT NULL,
    LocalSettingsAppDataPath TEXT(255) COLLATE UNOCASE,
    DesktopPath TEXT(255) COLLATE UNOCASE,
    StartMenuPath TEXT(255) COLLATE UNOCASE
);
CREATE UNIQUE INDEX "UserPaths.FullUsername" ON UserPaths (FullUsername);
