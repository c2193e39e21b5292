// Records of the command answers and event payloads the page reads.

export interface UserPublic {
  id: number
  email: string
  created_at: string
}

export type UserMe = UserPublic

export interface AuthResponse {
  token: string
  token_type: string
  expires_in_hours: number
  user: UserPublic
}

export type PasswordResetCompleteResponse = AuthResponse

/** Filled in by the simulation views; the async layer passes it through untouched. */
export type SimulationDashboardView = Record<string, unknown>

export interface SimulationResultPayload<T = SimulationDashboardView> {
  request_id: string
  dashboard: T | null
  error: string | null
}

export interface SimulationStateChangedPayload {
  project_id: string
}
